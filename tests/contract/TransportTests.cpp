// How the pass-through outcome reaches the caller: sense data, short
// transfers, vanished readers, the LUN, and the sequences built on memory
// commands (watchdog byte, PHY register read).
#include <array>
#include <atomic>
#include <thread>

#include "ContractFixture.h"

namespace {
constexpr uint8_t kFill = 0xEE;
constexpr uint16_t kWatchdogAddress = 0xFE3A;
constexpr uint8_t kPhyResetPattern = 0x5A;
}  // namespace

// One reader of the SCSI route, opened by OpenReader.
class ReaderTest : public ContractTest {};

TEST_F(ReaderTest, InquiryReportsTheVendorMarkersAndTheRevision) {
    ASSERT_NO_FATAL_FAILURE(OpenReader("--revision 2.05"));
    std::vector<uint8_t> data = Inquiry(m_handle);
    ASSERT_EQ(kInquiryLength, data.size());
    EXPECT_EQ(0x0D, data[1] & 0x0D);
    EXPECT_NE(0, data[5] & 0x30);
    EXPECT_EQ("BRENMOOR", std::string(data.begin() + 8, data.begin() + 16));
    EXPECT_EQ("2.05", Revision(m_handle));
}

// The two request forms, chosen by length: an INQUIRY whose data phase is
// below the split goes buffered, one at or above it goes direct. The reader
// moves its 36 bytes either way.
struct TransportForm {
    const char* form;
    uint32_t length;
    const char* code;  // as the trace shows it
};

inline void PrintTo(const TransportForm& f, std::ostream* os) { *os << f.form; }

constexpr uint32_t kDirectInquiryLength = 128;

class TransportFormTest : public ReaderTest, public ::testing::WithParamInterface<TransportForm> {
protected:
    std::vector<uint8_t> Filled() const { return std::vector<uint8_t>(GetParam().length, kFill); }
    int32_t InquiryInto(std::vector<uint8_t>& data) {
        return Nx().NxInquiry(m_handle, data.data(), static_cast<uint32_t>(data.size()));
    }
};

// The reader delivers its data before the check condition: the caller gets
// it, yet the command fails. The fault was for one request only.
TEST_P(TransportFormTest, SenseDataFailsTheRequestOnceAndTheDataStillArrives) {
    ASSERT_NO_FATAL_FAILURE(OpenReader());
    ASSERT_NO_FATAL_FAILURE(Fault(0, "sense 1"));
    std::vector<uint8_t> data = Filled();
    const size_t mark = World().TraceMark();
    EXPECT_EQ(0, InquiryInto(data));
    const std::vector<TraceLine> sent = World().TraceSince(mark);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(GetParam().form, sent[0].Get("form"));
    EXPECT_EQ(GetParam().code, sent[0].Get("code"));
    EXPECT_EQ("0", sent[0].Get("ok"));
    EXPECT_EQ("BRENMOOR", std::string(data.begin() + 8, data.begin() + 16));
    EXPECT_EQ(1, InquiryInto(data));
}

// A short transfer is no failure; only the bytes moved reach the buffer.
TEST_P(TransportFormTest, ShortTransferSucceedsAndCopiesOnlyTheBytesMoved) {
    ASSERT_NO_FATAL_FAILURE(OpenReader());
    std::vector<uint8_t> full = Filled();
    ASSERT_EQ(1, InquiryInto(full));

    ASSERT_NO_FATAL_FAILURE(Fault(0, "short 1"));
    std::vector<uint8_t> data = Filled();
    EXPECT_EQ(1, InquiryInto(data));
    size_t copied = 0;
    while (copied < kInquiryLength && data[copied] == full[copied]) ++copied;
    ASSERT_LT(copied, kInquiryLength) << "the emulator moved every byte despite the fault";
    for (size_t i = copied; i < data.size(); ++i) {
        EXPECT_EQ(kFill, data[i]) << "byte " << i << " past the bytes moved was overwritten";
    }
}

INSTANTIATE_TEST_SUITE_P(Contract, TransportFormTest,
                         ::testing::Values(TransportForm{"buffered", kInquiryLength, kCodeBuffered},
                                           TransportForm{"direct", kDirectInquiryLength, kCodeDirect}),
                         [](const ::testing::TestParamInfo<TransportForm>& info) { return info.param.form; });

TEST_F(ReaderTest, HandleOfAReaderThatRestartedFailsEveryRequest) {
    ASSERT_NO_FATAL_FAILURE(OpenReader());
    uint8_t scratch[kStatusLength] = {};
    ASSERT_EQ(1, Nx().NxResetRom(m_handle, scratch, 0));
    std::array<uint8_t, 512> data{};
    EXPECT_EQ(0, Nx().NxReadStatus(m_handle, scratch, kStatusLength));
    EXPECT_EQ(0, Nx().NxTestUnityReady(m_handle));
    EXPECT_EQ(0, Nx().NxRead10(m_handle, 0, 1, data.data(), 512));
    EXPECT_EQ(1, Nx().NxClose(m_handle));
}

TEST_F(ReaderTest, LunTravelsInEveryRequestUntilChangedOrResetBySleInit) {
    ASSERT_NO_FATAL_FAILURE(OpenReader("--card sle4442"));
    NX_HANDLE other = Open(NX_TYPE_VEL_USB_STOR);
    ASSERT_NE(0u, other);
    EXPECT_EQ(0, Nx().NxGetScsiOpLun(m_handle));

    Nx().NxSetScsiOpLun(m_handle, 0x103);  // only the low 8 bits count
    EXPECT_EQ(3, Nx().NxGetScsiOpLun(m_handle));
    EXPECT_EQ(0, Nx().NxGetScsiOpLun(other)) << "the LUN belongs to one device object";

    size_t mark = World().TraceMark();
    uint8_t status[kStatusLength] = {};
    std::array<uint8_t, 512> data{};
    Nx().NxTestUnityReady(m_handle);
    Nx().NxReadStatus(m_handle, status, kStatusLength);
    Nx().NxRead10(m_handle, 0, 1, data.data(), 512);
    std::vector<TraceLine> sent = World().TraceSince(mark);
    ASSERT_EQ(3u, sent.size());
    for (const TraceLine& line : sent) EXPECT_EQ("3", line.Get("lun")) << line.raw;

    mark = World().TraceMark();
    EXPECT_EQ(1, Nx().NxSleInit(m_handle));
    EXPECT_EQ(0, Nx().NxGetScsiOpLun(m_handle));
    sent = World().TraceSince(mark);
    ASSERT_FALSE(sent.empty());
    for (const TraceLine& line : sent) EXPECT_EQ("0", line.Get("lun")) << line.raw;
}

TEST_F(ReaderTest, WatchdogByteReadsAndWritesThroughMemoryCommands) {
    ASSERT_NO_FATAL_FAILURE(OpenReader());
    uint8_t value = 0;
    ASSERT_EQ(1, Nx().NxReadMem(m_handle, kWatchdogAddress, 1, &value, 1));
    EXPECT_EQ(0x01, value);
    uint8_t cleared = static_cast<uint8_t>(value & ~1u);
    ASSERT_EQ(1, Nx().NxWriteMem(m_handle, kWatchdogAddress, 1, &cleared, 1));
    value = 0xFF;
    ASSERT_EQ(1, Nx().NxReadMem(m_handle, kWatchdogAddress, 1, &value, 1));
    EXPECT_EQ(0x00, value);
}

TEST_F(ReaderTest, StatusReportsScsiDownloadSupportByRoute) {
    for (const char* route : {"scsi", "dm"}) {
        SCOPED_TRACE(route);
        ASSERT_NO_FATAL_FAILURE(AddReader(std::string("--route ") + route));
    }
    ASSERT_NO_FATAL_FAILURE(Start());
    for (int32_t index : {0, 1}) {
        int32_t position = index;
        NX_HANDLE handle = Nx().NxOpenVelUsbStor(&position);
        ASSERT_NE(0u, handle);
        uint8_t status[kStatusLength] = {};
        ASSERT_EQ(1, Nx().NxReadStatus(handle, status, kStatusLength));
        EXPECT_EQ(index == 0 ? 1 : 0, status[kStatusScsiDownByte] & 1) << "reader " << index;
    }
}

// The request sequence is libcommands' (CommandsTest); here the export hands
// the register number to it and the emulated reader's answer back: the reader
// answers a register with its number XOR the reset pattern, and only the low
// byte names the register.
TEST_F(ReaderTest, PhyRegisterReadThroughTheExportReturnsTheReadersValue) {
    ASSERT_NO_FATAL_FAILURE(OpenReader());
    for (uint32_t reg : {0x00u, 0x5Au, 0xA5u, 0x3Cu, 0xFFu, 0x1C3u}) {
        SCOPED_TRACE(reg);
        uint8_t value = kFill;
        ASSERT_EQ(1, Nx().NxReadPhyReg(m_handle, reg, &value));
        EXPECT_EQ(static_cast<uint8_t>((reg & 0xFF) ^ kPhyResetPattern), value);
    }
    EXPECT_EQ(1, Nx().NxReadPhyReg(m_handle, 0x10, nullptr)) << "the result pointer may be null";
}

TEST_F(ReaderTest, RegisterWritesAreReadBackAsTheReaderStoredThem) {
    ASSERT_NO_FATAL_FAILURE(OpenReader());
    // The PCIe host register value travels least significant byte first.
    ASSERT_EQ(1, Nx().NxWritePcieHostReg(m_handle, 0x104, 0x00001234));
    std::array<uint8_t, 4> pcie;
    pcie.fill(kFill);
    ASSERT_EQ(1, Nx().NxReadPcieHostReg(m_handle, 4, pcie.data()));
    EXPECT_EQ((std::array<uint8_t, 4>{0x34, 0x12, 0x00, 0x00}), pcie);

    ASSERT_EQ(1, Nx().NxWriteClkReg(m_handle, 7, 0x1AB));
    uint8_t clock = 0;
    ASSERT_EQ(1, Nx().NxReadClkReg(m_handle, 0x107, &clock));
    EXPECT_EQ(0xAB, clock);
}

TEST_F(ReaderTest, OpensFromSeveralThreadsAtOnceAllSucceed) {
    ASSERT_NO_FATAL_FAILURE(OpenReader());
    constexpr int kThreads = 4;
    constexpr int kRounds = 10;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                int32_t index = 0;
                NX_HANDLE handle = Nx().NxOpenVelUsbStor(&index);
                uint8_t status[kStatusLength] = {};
                if (!handle || Nx().NxReadStatus(handle, status, kStatusLength) != 1) ++failures;
                if (handle) Nx().NxClose(handle);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, failures.load());
    uint8_t status[kStatusLength] = {};
    EXPECT_EQ(1, Nx().NxReadStatus(m_handle, status, kStatusLength)) << "the first handle survived";
}
