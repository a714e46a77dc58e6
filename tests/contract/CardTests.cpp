// Memory-card slot (SLE4442, SLE4428) and smart-card slot operations.
#include <array>
#include <functional>

#include "ContractFixture.h"

namespace {

constexpr uint32_t kSle4442Code = 0xA2131091u;
constexpr uint32_t kSle4428Code = 0x92231091u;
constexpr const char* kTraceScVendor = "0x312050";
constexpr uint8_t kErrorBadArgument = 7;
constexpr uint8_t kFreshStatus = 2;

std::vector<std::string> Cdbs(const std::vector<TraceLine>& lines) {
    std::vector<std::string> cdbs;
    for (const TraceLine& l : lines) cdbs.push_back(l.Get("cdb"));
    return cdbs;
}

}  // namespace

class MemoryCardTest : public ContractTest {
protected:
    void OpenWithCard(const std::string& card, const std::string& psc = "") {
        OpenReader("--card " + card + (psc.empty() ? "" : " --psc " + psc));
    }
};

struct CardTypeCase {
    const char* card;
    int32_t result;
    uint32_t code;  // stored code; the preset value when nothing may be stored
};

inline void PrintTo(const CardTypeCase& c, std::ostream* os) { *os << c.card; }

class CardTypeTest : public MemoryCardTest, public ::testing::WithParamInterface<CardTypeCase> {};

constexpr uint32_t kCodePreset = 0xDEADBEEFu;

TEST_P(CardTypeTest, CardTypeIsTheAnswerToResetReadBigEndian) {
    const CardTypeCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenWithCard(c.card));
    uint32_t code = kCodePreset;
    const size_t mark = World().TraceMark();
    EXPECT_EQ(c.result, Nx().NxSleGetCardType(m_handle, &code));
    EXPECT_EQ(c.code, code);
    EXPECT_EQ((std::vector<std::string>{CdbHex({0xF0, 0x1A, 0x00}), CdbHex({0xF0, 0x1B, 0x01, 0x00, 0x00, 0x02})}),
              Cdbs(World().TraceSince(mark)));
    EXPECT_EQ(c.result, Nx().NxSleGetCardType(m_handle, nullptr)) << "a null code pointer is allowed";
}

INSTANTIATE_TEST_SUITE_P(Contract, CardTypeTest,
                         ::testing::Values(CardTypeCase{"sle4442", 1, kSle4442Code},
                                           CardTypeCase{"sle4428", 1, kSle4428Code},
                                           CardTypeCase{"none", 0, kCodePreset}),
                         [](const ::testing::TestParamInfo<CardTypeCase>& info) { return info.param.card; });

TEST_F(MemoryCardTest, SleInitSelectsTheSlotOnLunZeroAndRetriesFourTimesInAll) {
    ASSERT_NO_FATAL_FAILURE(OpenWithCard("sle4442"));
    const std::string select = CdbHex({0xF0, 0x1B, 0x00, 0x01});
    struct Case {
        int refusals;
        int32_t result;
        size_t requests;
    };
    for (const Case& c : {Case{0, 1, 1}, Case{3, 1, 4}, Case{4, 0, 4}}) {
        SCOPED_TRACE(c.refusals);
        Nx().NxSetScsiOpLun(m_handle, 2);
        if (c.refusals) {
            ASSERT_NO_FATAL_FAILURE(Fault(0, "sense " + std::to_string(c.refusals)));
        }
        const size_t mark = World().TraceMark();
        EXPECT_EQ(c.result, Nx().NxSleInit(m_handle));
        EXPECT_EQ(0, Nx().NxGetScsiOpLun(m_handle));
        const std::vector<TraceLine> sent = World().TraceSince(mark);
        ASSERT_EQ(c.requests, sent.size());
        for (const TraceLine& l : sent) {
            EXPECT_EQ(select, l.Get("cdb"));
            EXPECT_EQ("in", l.Get("dir"));
            EXPECT_EQ("16", l.Get("len"));
            EXPECT_EQ("0", l.Get("lun"));
        }
    }
}

TEST_F(MemoryCardTest, SleUninitPowersOffThenDeselects) {
    ASSERT_NO_FATAL_FAILURE(OpenWithCard("sle4442"));
    ASSERT_EQ(1, Nx().NxSleInit(m_handle));
    const size_t mark = World().TraceMark();
    EXPECT_EQ(1, Nx().NxSleUninit(m_handle));
    EXPECT_EQ((std::vector<std::string>{CdbHex({0xF0, 0x1B, 0x02}), CdbHex({0xF0, 0x1B, 0x00, 0x00})}),
              Cdbs(World().TraceSince(mark)));
}

TEST_F(MemoryCardTest, Sle4442VerifyFollowsTheCounterProtocol) {
    ASSERT_NO_FATAL_FAILURE(OpenWithCard("sle4442", "123456"));
    ASSERT_EQ(1, Nx().NxSleInit(m_handle));
    ASSERT_EQ(1, Nx().NxSleGetCardType(m_handle, nullptr));

    const std::string readSecurity = CdbHex({0xF0, 0x1B, 0x03, 0x31, 0, 0, 0, 0x04});
    const std::string writeCounter = CdbHex({0xF0, 0x1B, 0x04, 0x39, 0, 0, 0, 0x01});
    const std::vector<std::string> compares = {CdbHex({0xF0, 0x1B, 0x04, 0x33, 0, 1, 0, 1}),
                                               CdbHex({0xF0, 0x1B, 0x04, 0x33, 0, 2, 0, 1}),
                                               CdbHex({0xF0, 0x1B, 0x04, 0x33, 0, 3, 0, 1})};

    // A wrong PSC on a fresh card: the full counter (7) is first written down to 3.
    size_t mark = World().TraceMark();
    EXPECT_EQ(0, Nx().NxSle4442VerifyPSC(m_handle, 0x12, 0x34, 0x99));
    std::vector<TraceLine> sent = World().TraceSince(mark);
    EXPECT_EQ((std::vector<std::string>{readSecurity, writeCounter, compares[0], compares[1], compares[2],
                                        writeCounter, readSecurity}),
              Cdbs(sent));
    for (const TraceLine& l : sent) EXPECT_EQ("16", l.Get("len")) << l.raw;

    // The counter no longer reads 7, so its write is skipped this time.
    mark = World().TraceMark();
    EXPECT_EQ(1, Nx().NxSle4442VerifyPSC(m_handle, 0x112, 0x34, 0x56)) << "only the low 8 bits are PSC bytes";
    EXPECT_EQ((std::vector<std::string>{readSecurity, compares[0], compares[1], compares[2], writeCounter,
                                        readSecurity}),
              Cdbs(World().TraceSince(mark)));

    // Unlocked: the main memory takes writes and reads them back.
    const std::array<uint8_t, 8> written = {1, 2, 3, 4, 5, 6, 7, 8};
    std::array<uint8_t, 8> data = written;
    ASSERT_EQ(1, Nx().NxSle4442Write(m_handle, 0x40, 8, data.data()));
    std::array<uint8_t, 8> back{};
    ASSERT_EQ(1, Nx().NxSle4442Read(m_handle, 0x40, 8, back.data()));
    EXPECT_EQ(written, back);
}

TEST_F(MemoryCardTest, Sle4428VerifyFollowsTheCounterProtocol) {
    ASSERT_NO_FATAL_FAILURE(OpenWithCard("sle4428", "A1B2"));
    ASSERT_EQ(1, Nx().NxSleInit(m_handle));
    ASSERT_EQ(1, Nx().NxSleGetCardType(m_handle, nullptr));

    const std::string readCounter = CdbHex({0xF0, 0x1B, 0x03, 0x0E, 0x03, 0xFD, 0, 0x01});
    const std::string armCounter = CdbHex({0xF0, 0x1B, 0x04, 0x32, 0x03, 0xFD, 0, 0x01});
    const std::string restoreCounter = CdbHex({0xF0, 0x1B, 0x04, 0x33, 0x03, 0xFD, 0, 0x01});
    const std::string compare1 = CdbHex({0xF0, 0x1B, 0x04, 0x0D, 0x03, 0xFE, 0, 0x01});
    const std::string compare2 = CdbHex({0xF0, 0x1B, 0x04, 0x0D, 0x03, 0xFF, 0, 0x01});

    size_t mark = World().TraceMark();
    EXPECT_EQ(0, Nx().NxSle4428VerifyPSC(m_handle, 0xA1, 0x00, 0));
    EXPECT_EQ((std::vector<std::string>{readCounter, armCounter, compare1, compare2, restoreCounter, readCounter}),
              Cdbs(World().TraceSince(mark)));

    mark = World().TraceMark();
    EXPECT_EQ(1, Nx().NxSle4428VerifyPSC(m_handle, 0xA1, 0xB2, 0x77)) << "the third argument is ignored";
    EXPECT_EQ((std::vector<std::string>{readCounter, compare1, compare2, restoreCounter, readCounter}),
              Cdbs(World().TraceSince(mark)));
}

TEST_F(MemoryCardTest, Sle4442WriteIsRefusedWhileTheCardIsLocked) {
    ASSERT_NO_FATAL_FAILURE(OpenWithCard("sle4442", "123456"));
    ASSERT_EQ(1, Nx().NxSleInit(m_handle));
    ASSERT_EQ(1, Nx().NxSleGetCardType(m_handle, nullptr));
    std::array<uint8_t, 4> data = {9, 9, 9, 9};
    EXPECT_EQ(0, Nx().NxSle4442Write(m_handle, 0x40, 4, data.data()));
}

// Smart-card slot.
class SmartCardTest : public ContractTest {
protected:
    void OpenScReader() { OpenReader("--attach sc", NX_TYPE_SC_READER); }
};

TEST_F(SmartCardTest, FreshDeviceReportsTheConstructionStatusWithoutARequest) {
    ASSERT_NO_FATAL_FAILURE(OpenScReader());
    const size_t mark = World().TraceMark();
    uint8_t status = 0xEE, error = 0xEE;
    EXPECT_EQ(1, Nx().NxSSCGetStatus(m_handle, &status, &error));
    EXPECT_EQ(kFreshStatus, status);
    EXPECT_EQ(0, error);
    EXPECT_EQ(1, Nx().NxSSCGetStatus(m_handle, nullptr, nullptr));
    EXPECT_TRUE(World().TraceSince(mark).empty());
}

struct SscCommandCase {
    const char* name;
    std::function<int32_t(const OrdwenApi&, NX_HANDLE)> call;
    uint32_t inputLength;
};

inline void PrintTo(const SscCommandCase& c, std::ostream* os) { *os << c.name; }

class SscCommandTest : public SmartCardTest, public ::testing::WithParamInterface<SscCommandCase> {};

namespace {
uint8_t g_out[64];
uint32_t g_outLength;
uint8_t g_data[5] = {1, 2, 3, 4, 5};
uint8_t g_response;
}  // namespace

#define SSC(body) [](const OrdwenApi& nx, NX_HANDLE h) -> int32_t { g_outLength = sizeof g_out; return body; }

TEST_P(SscCommandTest, SendsOneCommandStringThenQueriesTheStatus) {
    const SscCommandCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenScReader());
    size_t mark = World().TraceMark();
    const int32_t result = c.call(Nx(), m_handle);
    const std::vector<TraceLine> sent = World().TraceSince(mark);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(kTraceScVendor, sent[0].Get("code"));
    EXPECT_EQ("ioctl", sent[0].Get("form"));
    EXPECT_EQ(std::to_string(c.inputLength), sent[0].Get("len")) << sent[0].raw;
    EXPECT_EQ(kTraceScVendor, sent[1].Get("code"));
    EXPECT_EQ("3", sent[1].Get("len")) << "the status query F0 1A 00";

    // The status is cached now and agrees with the command's result.
    mark = World().TraceMark();
    uint8_t status = 0xEE, error = 0xEE;
    EXPECT_EQ(1, Nx().NxSSCGetStatus(m_handle, &status, &error));
    EXPECT_TRUE(World().TraceSince(mark).empty());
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

#define SSC_ZERO(body) [](const OrdwenApi& nx, NX_HANDLE h) -> int32_t { g_outLength = 0; return body; }

TEST_P(SscArgumentTest, MissingOrEmptyCallerBufferFailsWithErrorSevenAndSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(OpenScReader());
    const size_t mark = World().TraceMark();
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
    uint8_t input[3] = {0xF0, 0x1A, 0x00};
    uint8_t output[16];
    uint32_t outputLength = sizeof output;
    const size_t mark = World().TraceMark();
    EXPECT_NE(0, Nx().NxSCSendVendorCmd(m_handle, input, sizeof input, output, &outputLength));
    EXPECT_EQ(2u, outputLength) << "status and error byte";
    const std::vector<TraceLine> sent = World().TraceSince(mark);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(kTraceScVendor, sent[0].Get("code"));
    EXPECT_EQ("3", sent[0].Get("len"));
}

TEST_F(SmartCardTest, FailedStatusQueryLeavesNoCachedStatus) {
    ASSERT_NO_FATAL_FAILURE(AddReader("--attach sc"));
    ASSERT_NO_FATAL_FAILURE(Fault(0, "unopenable"));
    ASSERT_NO_FATAL_FAILURE(Start());
    m_handle = Open(NX_TYPE_SC_READER);
    ASSERT_NE(0u, m_handle);
    uint8_t response = 0xEE;
    EXPECT_EQ(0, Nx().NxSSCSelect(m_handle, 1, &response));
    EXPECT_EQ(0xEE, response);
    // The fresh status was invalidated by the command; the query fails again.
    uint8_t status = 0xEE, error = 0xEE;
    EXPECT_EQ(0, Nx().NxSSCGetStatus(m_handle, &status, &error));
}

TEST_F(SmartCardTest, ReadingWithoutPowerReportsTheReadersErrorThroughTheStatus) {
    ASSERT_NO_FATAL_FAILURE(OpenScReader());
    uint8_t out[16];
    uint32_t length = sizeof out;
    EXPECT_EQ(0, Nx().NxSSCSleReadData(m_handle, 1, 0, 8, 0, out, &length));
    uint8_t status = 0, error = 0;
    EXPECT_EQ(1, Nx().NxSSCGetStatus(m_handle, &status, &error));
    EXPECT_NE(0, error);
    EXPECT_NE(kErrorBadArgument, error);
}
