// Memory-card slot (SLE4442, SLE4428) and smart-card slot operations.
#include <array>
#include <functional>

#include "ContractFixture.h"

namespace {

constexpr uint32_t kSle4442Code = 0xA2131091u;
constexpr uint32_t kSle4428Code = 0x92231091u;
// The control code the trace records for smart-card slot requests; the tests expect it both on
// command strings and on the status queries that follow them.
constexpr const char* kTraceScVendor = "0x312050";
// The error byte NxSSCGetStatus reports when the library rejected a caller's argument before any
// request went out.
constexpr uint8_t kErrorBadArgument = 7;
// The status byte a freshly opened smart-card reader reports before any command has run.
constexpr uint8_t kFreshStatus = 2;

// Keeps only the cdb field of each trace line, in order, so a whole request sequence can be
// compared as one vector.
std::vector<std::string> Cdbs(const std::vector<TraceLine>& lines) {
    std::vector<std::string> cdbs;
    for (const TraceLine& l : lines) cdbs.push_back(l.Get("cdb"));
    return cdbs;
}

}  // namespace

class MemoryCardTest : public ContractTest {
protected:
    // The --psc option is appended only when a PSC is given, so the default empty psc passes no
    // PSC option at all.
    void OpenWithCard(const std::string& card, const std::string& psc = "") {
        OpenReader("--card " + card + (psc.empty() ? "" : " --psc " + psc));
    }
};

// One card kind, with the result NxSleGetCardType should return and the code it should leave in
// the caller's variable.
struct CardTypeCase {
    const char* card;
    int32_t result;
    uint32_t code;  // stored code; the preset value when nothing may be stored
};

// Names the case by its card in test output instead of a byte dump of the struct.
inline void PrintTo(const CardTypeCase& c, std::ostream* os) { *os << c.card; }

class CardTypeTest : public MemoryCardTest, public ::testing::WithParamInterface<CardTypeCase> {};

// Written into the code before the call, so a call that must store nothing is seen to leave it
// untouched; the none case expects exactly this value back.
constexpr uint32_t kCodePreset = 0xDEADBEEFu;

TEST_P(CardTypeTest, CardTypeIsTheAnswerToResetReadBigEndian) {
    const CardTypeCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenWithCard(c.card));
    uint32_t code = kCodePreset;
    // Marks the trace so that only the requests made by the type query are compared.
    const size_t mark = World().TraceMark();
    EXPECT_EQ(c.result, Nx().NxSleGetCardType(m_handle, &code));
    EXPECT_EQ(c.code, code);
    // Exactly two requests, in this order: the smart-card-slot operation F0 1A 00, then the
    // memory-card-slot operation F0 1B 01 00 00 02; the none card sends the same two although it
    // returns 0.
    EXPECT_EQ((std::vector<std::string>{CdbHex({0xF0, 0x1A, 0x00}), CdbHex({0xF0, 0x1B, 0x01, 0x00, 0x00, 0x02})}),
              Cdbs(World().TraceSince(mark)));
    EXPECT_EQ(c.result, Nx().NxSleGetCardType(m_handle, nullptr)) << "a null code pointer is allowed";
}

// Each instance takes its card string as its name: sle4442, sle4428 and none.
INSTANTIATE_TEST_SUITE_P(Contract, CardTypeTest,
                         ::testing::Values(CardTypeCase{"sle4442", 1, kSle4442Code},
                                           CardTypeCase{"sle4428", 1, kSle4428Code},
                                           CardTypeCase{"none", 0, kCodePreset}),
                         [](const ::testing::TestParamInfo<CardTypeCase>& info) { return info.param.card; });

// The request sequences of the slot and of PSC verification are libcommands'
// (CardsTest). Here the emulated card shows what they achieve: the main memory
// stays locked after a wrong PSC and takes writes after the right one.
struct PscCase {
    const char* card;
    const char* psc;
    // Each step is a function so the two card kinds, whose verify, write and read exports differ
    // in name and PSC width, share one test body.
    std::function<int32_t(const OrdwenApi&, NX_HANDLE)> verifyWrong;
    std::function<int32_t(const OrdwenApi&, NX_HANDLE)> verifyRight;
    std::function<int32_t(const OrdwenApi&, NX_HANDLE, uint8_t*)> write;
    std::function<int32_t(const OrdwenApi&, NX_HANDLE, uint8_t*)> read;
};

inline void PrintTo(const PscCase& c, std::ostream* os) { *os << c.card; }

class PscUnlockTest : public MemoryCardTest, public ::testing::WithParamInterface<PscCase> {};

// The main-memory range both cards write and read back.
constexpr uint32_t kCardDataAddress = 0x40;
constexpr uint32_t kCardDataLength = 8;

TEST_P(PscUnlockTest, OnlyTheRightPscUnlocksTheMainMemory) {
    const PscCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenWithCard(c.card, c.psc));
    // Initialisation and type detection must succeed before the lock is checked at all.
    ASSERT_EQ(1, Nx().NxSleInit(m_handle));
    ASSERT_EQ(1, Nx().NxSleGetCardType(m_handle, nullptr));
    std::array<uint8_t, kCardDataLength> written = {1, 2, 3, 4, 5, 6, 7, 8};
    // Writes go through this copy, so the readback is compared against written, which no call
    // touches.
    std::array<uint8_t, kCardDataLength> data = written;
    EXPECT_EQ(0, c.write(Nx(), m_handle, data.data())) << "a fresh card is locked";

    // A wrong PSC must fail with 0 before the second locked write is tried.
    EXPECT_EQ(0, c.verifyWrong(Nx(), m_handle));
    EXPECT_EQ(0, c.write(Nx(), m_handle, data.data())) << "still locked after a wrong PSC";

    EXPECT_EQ(1, c.verifyRight(Nx(), m_handle));
    ASSERT_EQ(1, c.write(Nx(), m_handle, data.data()));
    // back starts zeroed so a read that fills nothing cannot match written.
    std::array<uint8_t, kCardDataLength> back{};
    ASSERT_EQ(1, c.read(Nx(), m_handle, back.data()));
    EXPECT_EQ(written, back);
}

// Worked cases: for sle4442 the right call passes 0x112, whose low byte 0x12 with 0x34 and 0x56
// matches the PSC 123456, while the wrong call differs only in its last byte; for sle4428 the
// wrong call gives A1 00 against A1B2, and the right one adds a third argument 0x77 that must not
// matter.
INSTANTIATE_TEST_SUITE_P(
    Contract, PscUnlockTest,
    ::testing::Values(
        // Only the low 8 bits of each argument are PSC bytes.
        PscCase{"sle4442", "123456",
                [](const OrdwenApi& nx, NX_HANDLE h) { return nx.NxSle4442VerifyPSC(h, 0x12, 0x34, 0x99); },
                [](const OrdwenApi& nx, NX_HANDLE h) { return nx.NxSle4442VerifyPSC(h, 0x112, 0x34, 0x56); },
                [](const OrdwenApi& nx, NX_HANDLE h, uint8_t* d) {
                    return nx.NxSle4442Write(h, kCardDataAddress, kCardDataLength, d);
                },
                [](const OrdwenApi& nx, NX_HANDLE h, uint8_t* d) {
                    return nx.NxSle4442Read(h, kCardDataAddress, kCardDataLength, d);
                }},
        // The SLE4428 PSC has two bytes; the third argument is ignored.
        PscCase{"sle4428", "A1B2",
                [](const OrdwenApi& nx, NX_HANDLE h) { return nx.NxSle4428VerifyPSC(h, 0xA1, 0x00, 0); },
                [](const OrdwenApi& nx, NX_HANDLE h) { return nx.NxSle4428VerifyPSC(h, 0xA1, 0xB2, 0x77); },
                [](const OrdwenApi& nx, NX_HANDLE h, uint8_t* d) {
                    return nx.NxSle4428Write(h, kCardDataAddress, kCardDataLength, d);
                },
                [](const OrdwenApi& nx, NX_HANDLE h, uint8_t* d) {
                    return nx.NxSle4428Read(h, kCardDataAddress, kCardDataLength, d);
                }}),
    [](const ::testing::TestParamInfo<PscCase>& info) { return info.param.card; });

// Smart-card slot.
class SmartCardTest : public ContractTest {
protected:
    // Opens an emulated reader with a smart card attached, asking for the smart-card reader type.
    void OpenScReader() { OpenReader("--attach sc", NX_TYPE_SC_READER); }
};

TEST_F(SmartCardTest, FreshDeviceReportsTheConstructionStatusWithoutARequest) {
    ASSERT_NO_FATAL_FAILURE(OpenScReader());
    // The status of a fresh device must come from the library's cache, so the trace after this
    // mark stays empty.
    const size_t mark = World().TraceMark();
    uint8_t status = 0xEE, error = 0xEE;
    EXPECT_EQ(1, Nx().NxSSCGetStatus(m_handle, &status, &error));
    EXPECT_EQ(kFreshStatus, status);
    EXPECT_EQ(0, error);
    // Null status and error pointers are accepted and the call still succeeds.
    EXPECT_EQ(1, Nx().NxSSCGetStatus(m_handle, nullptr, nullptr));
    EXPECT_TRUE(World().TraceSince(mark).empty());
}

// inputLength is the byte count the trace must show for the command string the call sends.
struct SscCommandCase {
    const char* name;
    std::function<int32_t(const OrdwenApi&, NX_HANDLE)> call;
    uint32_t inputLength;
};

inline void PrintTo(const SscCommandCase& c, std::ostream* os) { *os << c.name; }

class SscCommandTest : public SmartCardTest, public ::testing::WithParamInterface<SscCommandCase> {};

namespace {
// Shared buffers for the capture-less lambdas the macros below build; g_outLength is reset by each
// macro before every call.
uint8_t g_out[64];
uint32_t g_outLength;
uint8_t g_data[5] = {1, 2, 3, 4, 5};
uint8_t g_response;
}  // namespace

// Builds a capture-less lambda that first sets g_outLength to the full size of g_out, since an
// earlier case's call may have changed it, then returns the call's result.
#define SSC(body) [](const OrdwenApi& nx, NX_HANDLE h) -> int32_t { g_outLength = sizeof g_out; return body; }

TEST_P(SscCommandTest, SendsOneCommandStringThenQueriesTheStatus) {
    const SscCommandCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenScReader());
    size_t mark = World().TraceMark();
    const int32_t result = c.call(Nx(), m_handle);
    const std::vector<TraceLine> sent = World().TraceSince(mark);
    // Every command sends exactly two ioctl requests on the same code: the command string, then
    // the three-byte status query.
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(kTraceScVendor, sent[0].Get("code"));
    EXPECT_EQ("ioctl", sent[0].Get("form"));
    // For example Select sends 4 bytes and SleWriteData with 5 data bytes sends 13.
    EXPECT_EQ(std::to_string(c.inputLength), sent[0].Get("len")) << sent[0].raw;
    EXPECT_EQ(kTraceScVendor, sent[1].Get("code"));
    EXPECT_EQ("3", sent[1].Get("len")) << "the status query F0 1A 00";

    // The status is cached now and agrees with the command's result.
    mark = World().TraceMark();
    uint8_t status = 0xEE, error = 0xEE;
    EXPECT_EQ(1, Nx().NxSSCGetStatus(m_handle, &status, &error));
    EXPECT_TRUE(World().TraceSince(mark).empty());
    // The cached error byte decides the command's result: error 0 goes with 1, any other error
    // with 0.
    EXPECT_EQ(result, error == 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Contract, SscCommandTest,
    ::testing::Values(
        SscCommandCase{"Select", SSC(nx.NxSSCSelect(h, 1, &g_response)), 4},
        SscCommandCase{"I2CPowerOn", SSC(nx.NxSSCI2CPowerOn(h, 1, 2, 3, g_out, &g_outLength)), 6},
        SscCommandCase{"I2CPowerOff", SSC(nx.NxSSCI2CPowerOff(h)), 3},
        SscCommandCase{"I2CReadData", SSC(nx.NxSSCI2CReadData(h, 1, 2, 0x10, 8, 5, g_out, &g_outLength)), 11},
        SscCommandCase{"I2CWriteData", SSC(nx.NxSSCI2CWriteData(h, 1, 2, 0x10, 5, 5, g_data, 5)), 16},
        SscCommandCase{"I2CSetParameter", SSC(nx.NxSSCI2CSetParameter(h, 1, 0x123456, 3)), 11},
        SscCommandCase{"SlePowerOn", SSC(nx.NxSSCSlePowerOn(h, 1, 2, 3, g_out, &g_outLength)), 6},
        SscCommandCase{"SlePowerOff", SSC(nx.NxSSCSlePowerOff(h)), 3},
        SscCommandCase{"SleReadData", SSC(nx.NxSSCSleReadData(h, 1, 0x20, 8, 4, g_out, &g_outLength)), 9},
        SscCommandCase{"SleWriteData", SSC(nx.NxSSCSleWriteData(h, 1, 0x20, 5, g_data, 5)), 13}),
    [](const ::testing::TestParamInfo<SscCommandCase>& info) { return info.param.name; });

struct SscArgumentCase {
    const char* name;
    std::function<int32_t(const OrdwenApi&, NX_HANDLE)> call;
};

inline void PrintTo(const SscArgumentCase& c, std::ostream* os) { *os << c.name; }

class SscArgumentTest : public SmartCardTest, public ::testing::WithParamInterface<SscArgumentCase> {};

// Like SSC, but sets g_outLength to 0 so the call sees an empty output buffer.
#define SSC_ZERO(body) [](const OrdwenApi& nx, NX_HANDLE h) -> int32_t { g_outLength = 0; return body; }

TEST_P(SscArgumentTest, MissingOrEmptyCallerBufferFailsAsABadArgumentAndSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(OpenScReader());
    const size_t mark = World().TraceMark();
    // Each case must fail with 0, record the bad-argument error in the cached status and send no
    // request; the status query itself is answered from the cache.
    EXPECT_EQ(0, GetParam().call(Nx(), m_handle));
    uint8_t status = 0xEE, error = 0xEE;
    EXPECT_EQ(1, Nx().NxSSCGetStatus(m_handle, &status, &error));
    EXPECT_EQ(kErrorBadArgument, error);
    EXPECT_TRUE(World().TraceSince(mark).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Contract, SscArgumentTest,
    ::testing::Values(
        SscArgumentCase{"I2CPowerOnNullBuffer", SSC(nx.NxSSCI2CPowerOn(h, 1, 2, 3, nullptr, &g_outLength))},
        SscArgumentCase{"I2CPowerOnNullLength", SSC(nx.NxSSCI2CPowerOn(h, 1, 2, 3, g_out, nullptr))},
        SscArgumentCase{"I2CReadDataZeroLength", SSC_ZERO(nx.NxSSCI2CReadData(h, 1, 2, 0, 8, 5, g_out, &g_outLength))},
        SscArgumentCase{"SlePowerOnZeroLength", SSC_ZERO(nx.NxSSCSlePowerOn(h, 1, 2, 3, g_out, &g_outLength))},
        SscArgumentCase{"SleReadDataNullBuffer", SSC(nx.NxSSCSleReadData(h, 1, 0, 8, 4, nullptr, &g_outLength))},
        SscArgumentCase{"I2CWriteDataNullData", SSC(nx.NxSSCI2CWriteData(h, 1, 2, 0, 5, 5, nullptr, 5))},
        SscArgumentCase{"I2CWriteDataZeroLength", SSC(nx.NxSSCI2CWriteData(h, 1, 2, 0, 5, 5, g_data, 0))},
        SscArgumentCase{"SleWriteDataNullData", SSC(nx.NxSSCSleWriteData(h, 1, 0, 5, nullptr, 5))},
        SscArgumentCase{"SleWriteDataZeroLength", SSC(nx.NxSSCSleWriteData(h, 1, 0, 5, g_data, 0))}),
    [](const ::testing::TestParamInfo<SscArgumentCase>& info) { return info.param.name; });

TEST_F(SmartCardTest, VendorControlCodeCarriesTheCallersBytesBothWays) {
    ASSERT_NO_FATAL_FAILURE(OpenScReader());
    // The caller's three bytes are the status query, sent unchanged as the control-code input.
    uint8_t input[3] = {0xF0, 0x1A, 0x00};
    uint8_t output[16];
    uint32_t outputLength = sizeof output;
    const size_t mark = World().TraceMark();
    // The call only has to return nonzero here; its exact value is not fixed.
    EXPECT_NE(0, Nx().NxSCSendVendorCmd(m_handle, input, sizeof input, output, &outputLength));
    EXPECT_EQ(2u, outputLength) << "status and error byte";
    const std::vector<TraceLine> sent = World().TraceSince(mark);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(kTraceScVendor, sent[0].Get("code"));
    EXPECT_EQ("3", sent[0].Get("len"));
}

TEST_F(SmartCardTest, FailedStatusQueryLeavesNoCachedStatus) {
    ASSERT_NO_FATAL_FAILURE(AddReader("--attach sc"));
    // The reader is set up by hand so the unopenable fault can be placed on reader 0 before the
    // world starts; the open must still yield a handle.
    ASSERT_NO_FATAL_FAILURE(Fault(0, "unopenable"));
    ASSERT_NO_FATAL_FAILURE(Start());
    m_handle = Open(NX_TYPE_SC_READER);
    ASSERT_NE(0u, m_handle);
    uint8_t response = 0xEE;
    EXPECT_EQ(0, Nx().NxSSCSelect(m_handle, 1, &response));
    // The failed command leaves the caller's response byte as it was.
    EXPECT_EQ(0xEE, response);
    // The fresh status was invalidated by the command; the query fails again.
    uint8_t status = 0xEE, error = 0xEE;
    EXPECT_EQ(0, Nx().NxSSCGetStatus(m_handle, &status, &error));
}

TEST_F(SmartCardTest, ReadingWithoutPowerReportsTheReadersErrorThroughTheStatus) {
    ASSERT_NO_FATAL_FAILURE(OpenScReader());
    uint8_t out[16];
    uint32_t length = sizeof out;
    // No SlePowerOn came before this read, so it fails with 0.
    EXPECT_EQ(0, Nx().NxSSCSleReadData(m_handle, 1, 0, 8, 0, out, &length));
    uint8_t status = 0, error = 0;
    EXPECT_EQ(1, Nx().NxSSCGetStatus(m_handle, &status, &error));
    EXPECT_NE(0, error);
    // The reader's own error arrives through the cached status, and it is not the library's
    // bad-argument code.
    EXPECT_NE(kErrorBadArgument, error);
}
