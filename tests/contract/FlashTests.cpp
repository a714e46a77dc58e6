// Flash access on both routes: the SCSI route's vendor commands in ROM code,
// the device-mode control codes with their retries, and the restarts between
// flash code and ROM code.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "ContractFixture.h"

namespace {

// Exercises flash access on emulated readers over both routes. FlashTest opens a SCSI-route reader
// and restarts it into ROM code through EnterRomCode. It then drives the flash exports and checks
// them against reads, flash dumps and the revision seen after a restart back into flash code.
// DmFlashTest does the same over the device-mode route, where exports become control requests
// whose trace codes and counts show retries. Faults set through the emulator command line make
// writes, erases, product ids and reader returns misbehave. A table-driven test pins each
// device-mode export's control code and input length.
constexpr const char* kTraceDmGetPid = "0x2d2118";
constexpr const char* kTraceGetLunDrive = "0x2d2078";
constexpr const char* kTraceDmWrite = "0x2d2130";
constexpr const char* kTraceDmVerify = "0x2d2134";
// Number of requests a retrying device-mode export makes before it returns 0, as counted in the
// trace.
constexpr int kDmRetryLimit = 8;
// Product ids the device-mode reader reports in flash code and in ROM code.
constexpr uint16_t kFlashCodePid = 0x0101;
constexpr uint16_t kRomCodePid = 0x0105;
// Offset in the flashed image whose four bytes Inquiry reports as the revision after a restart
// into flash code.
constexpr uint32_t kRevisionOffset = 0x10;

std::vector<uint8_t> Pattern(uint32_t length, uint8_t seed) {
    std::vector<uint8_t> data(length);
    // i*7 repeats every 256 bytes, so the i>>8 term shifts each 256-byte block and a block landing
    // in the wrong place is caught. For seed 0x11, byte 0 is 0x11, byte 1 is 0x18 and byte 256 is
    // 0x12.
    for (uint32_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return data;
}

// A device-mode frame: sequence byte, then the chunk.
std::vector<uint8_t> Frame(uint8_t sequence, const std::vector<uint8_t>& chunk) {
    // A 4096-byte chunk gives a 4097-byte frame, the len the trace shows for a full write.
    std::vector<uint8_t> frame(1 + chunk.size());
    frame[0] = sequence;
    std::copy(chunk.begin(), chunk.end(), frame.begin() + 1);
    return frame;
}

// Counts requests by control code, so retries show up as repeated codes.
size_t CountCode(const std::vector<TraceLine>& lines, const char* code) {
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const TraceLine& l) { return l.Get("code") == code; }));
}

}  // namespace

// Adds ROM-code setup plus helpers for flash reads and product ids; the flash helpers work on
// m_handle.
class FlashTest : public ContractTest {
protected:
    // A SCSI-route reader, restarted into ROM code and open there.
    void OpenInRom(const std::string& options = "") {
        ASSERT_NO_FATAL_FAILURE(OpenReader(options));
        m_handle = EnterRomCode(m_handle);
        ASSERT_NE(0u, m_handle) << "the reader did not come back in ROM code";
        // Revision "ROM " with its trailing space confirms ROM code before any flash command runs.
        ASSERT_EQ("ROM ", Revision(m_handle));
    }
    std::vector<uint8_t> ReadFlash(uint32_t address, uint32_t length) {
        std::vector<uint8_t> data(length, 0);
        // EXPECT, not ASSERT, so a failed read still returns the zero-filled buffer and the
        // caller's comparison fails as well.
        EXPECT_EQ(1, Nx().NxReadFlash(m_handle, address, length, data.data(), length)) << "read at " << address;
        return data;
    }
    uint16_t ProductId(NX_HANDLE handle) {
        uint32_t pid = 0;
        // Only two bytes are written, low byte first, into a zeroed uint32_t, so on a
        // little-endian host the cast yields the id.
        EXPECT_NE(0, Nx().NxDmGetPID(handle, reinterpret_cast<uint8_t*>(&pid)));
        return static_cast<uint16_t>(pid);
    }
};

// A fresh reader runs flash code, where all three flash exports return 0; revision 1.00 afterwards
// shows it stayed there.
TEST_F(FlashTest, FlashCommandsFailInFlashCode) {
    ASSERT_NO_FATAL_FAILURE(AddReader());
    ASSERT_NO_FATAL_FAILURE(Start());
    NX_HANDLE handle = Open(NX_TYPE_VEL_USB_STOR);
    ASSERT_NE(0u, handle);
    std::vector<uint8_t> data(kFlashChunk, 0);
    EXPECT_EQ(0, Nx().NxReadFlash(handle, 0, kFlashChunk, data.data(), kFlashChunk));
    EXPECT_EQ(0, Nx().NxWriteFlash(handle, 0, kFlashChunk, data.data(), kFlashChunk));
    EXPECT_EQ(0, Nx().NxEraseFlash(handle, 1));
    EXPECT_EQ("1.00", Revision(handle));
}

TEST_F(FlashTest, RestartIntoRomCodeAndBackReopensAfterTheReaderReturns) {
    ASSERT_NO_FATAL_FAILURE(AddReader("--revision 1.23"));
    ASSERT_NO_FATAL_FAILURE(Start());
    NX_HANDLE handle = Open(NX_TYPE_VEL_USB_STOR);
    ASSERT_NE(0u, handle);
    uint8_t scratch[kStatusLength] = {};
    // Restarts into ROM code; the handle is still closed before the reader is opened again.
    ASSERT_EQ(1, Nx().NxResetRom(handle, scratch, 0));
    EXPECT_EQ(1, Nx().NxClose(handle));

    int attempts = 0;
    handle = Reopen(NX_TYPE_VEL_USB_STOR, &attempts);
    ASSERT_NE(0u, handle);
    EXPECT_EQ(2, attempts) << "away for one enumeration, back at the next";
    EXPECT_EQ("ROM ", Revision(handle));
    uint8_t status[kStatusLength] = {};
    ASSERT_EQ(1, Nx().NxReadStatus(handle, status, kStatusLength));
    // In ROM code, bit 0 of status byte 14 is set.
    EXPECT_EQ(1, status[kStatusScsiDownByte] & 1);

    // Flag 1 restarts into flash code, whose revision is the 1.23 given to AddReader.
    ASSERT_EQ(1, Nx().NxRst2FlashCode(handle, 1));
    EXPECT_EQ(1, Nx().NxClose(handle));
    handle = Reopen(NX_TYPE_VEL_USB_STOR, &attempts);
    ASSERT_NE(0u, handle);
    EXPECT_EQ("1.23", Revision(handle));
}

TEST_F(FlashTest, ReaderThatReturnsLateOrNeverIsNotFoundMeanwhile) {
    ASSERT_NO_FATAL_FAILURE(AddReader());
    ASSERT_NO_FATAL_FAILURE(AddReader());
    // Reader 0 comes back only after three failed enumerations, reader 1 not at all.
    ASSERT_NO_FATAL_FAILURE(Fault(0, "return-after 3"));
    ASSERT_NO_FATAL_FAILURE(Fault(1, "never-return"));
    ASSERT_NO_FATAL_FAILURE(Start());
    uint8_t scratch[kStatusLength] = {};
    // Reader 1 first: once reader 0 is away, reader 1 moves to position 0.
    for (int32_t index : {1, 0}) {
        int32_t position = index;
        NX_HANDLE handle = Nx().NxOpenVelUsbStor(&position);
        ASSERT_NE(0u, handle);
        ASSERT_EQ(1, Nx().NxResetRom(handle, scratch, 0));
        Nx().NxClose(handle);
    }
    // Reader 1 never returns, so the one that comes back is found at position 0.
    int attempts = 0;
    NX_HANDLE handle = Reopen(NX_TYPE_VEL_USB_STOR, &attempts);
    ASSERT_NE(0u, handle);
    // Three failed opens and then one success make four attempts.
    EXPECT_EQ(4, attempts);
    int32_t position = 1;
    // Only one reader is present now, so position 1 finds nothing.
    EXPECT_EQ(0u, Nx().NxOpenVelUsbStor(&position));
}

TEST_F(FlashTest, EraseWriteAndReadBackWithFlashSemantics) {
    ASSERT_NO_FATAL_FAILURE(OpenInRom());
    // Erase flag 1 clears the whole flash, so the first chunk reads back as all 0xFF.
    ASSERT_EQ(1, Nx().NxEraseFlash(m_handle, 1));
    std::vector<uint8_t> erased = ReadFlash(0, kFlashChunk);
    EXPECT_TRUE(std::all_of(erased.begin(), erased.end(), [](uint8_t b) { return b == 0xFF; }));

    std::vector<uint8_t> a = Pattern(kFlashChunk, 0x11);
    ASSERT_EQ(1, Nx().NxWriteFlash(m_handle, 0x1000, kFlashChunk, a.data(), kFlashChunk));
    EXPECT_EQ(a, ReadFlash(0x1000, kFlashChunk));

    // Programming without an erase can only clear bits.
    std::vector<uint8_t> b = Pattern(kFlashChunk, 0x5C);
    ASSERT_EQ(1, Nx().NxWriteFlash(m_handle, 0x1000, kFlashChunk, b.data(), kFlashChunk));
    std::vector<uint8_t> anded(kFlashChunk);
    // Example: a[0] is 0x11 and b[0] is 0x5C, leaving 0x10.
    for (uint32_t i = 0; i < kFlashChunk; ++i) anded[i] = static_cast<uint8_t>(a[i] & b[i]);
    EXPECT_EQ(anded, ReadFlash(0x1000, kFlashChunk));

    // A small buffered read sees the same bytes as the direct one.
    std::vector<uint8_t> small = ReadFlash(0x1000 + 100, 20);
    // Offset 100 into the chunk: small[i] must equal anded[100 + i].
    EXPECT_TRUE(std::equal(small.begin(), small.end(), anded.begin() + 100));

    std::vector<uint8_t> dumped = World().DumpFlash(0);
    // The dump is the whole 65536-byte flash, so the chunk is checked again at offset 0x1000
    // there.
    ASSERT_EQ(kFlashSize, dumped.size());
    EXPECT_TRUE(std::equal(anded.begin(), anded.end(), dumped.begin() + 0x1000));
}

TEST_F(FlashTest, EraseFlagZeroKeepsTheVendorInformationArea) {
    ASSERT_NO_FATAL_FAILURE(OpenInRom());
    // 0x10000 - 0xF000 = 4096 bytes of vendor area.
    const uint32_t vendorLength = kFlashSize - kVendorInfoStart;
    std::vector<uint8_t> vendorInfo = ReadFlash(kVendorInfoStart, vendorLength);
    ASSERT_FALSE(std::all_of(vendorInfo.begin(), vendorInfo.end(), [](uint8_t b) { return b == 0xFF; }))
        << "the fresh reader has vendor information to keep";

    std::vector<uint8_t> zeros(kFlashChunk, 0x00);
    // Zeros first, so the erase has cleared bits to restore; reading 0xFF afterwards proves the
    // low area was erased.
    ASSERT_EQ(1, Nx().NxWriteFlash(m_handle, 0, kFlashChunk, zeros.data(), kFlashChunk));
    ASSERT_EQ(1, Nx().NxEraseFlash(m_handle, 0));
    std::vector<uint8_t> low = ReadFlash(0, kFlashChunk);
    EXPECT_TRUE(std::all_of(low.begin(), low.end(), [](uint8_t b) { return b == 0xFF; }));
    // Flag 0 erases everything except the area from kVendorInfoStart on.
    EXPECT_EQ(vendorInfo, ReadFlash(kVendorInfoStart, vendorLength));

    // Flag 1 erases the vendor area too.
    ASSERT_EQ(1, Nx().NxEraseFlash(m_handle, 1));
    std::vector<uint8_t> all = ReadFlash(kVendorInfoStart, vendorLength);
    EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(FlashTest, FlashedRevisionShowsAfterTheRestartIntoFlashCode) {
    ASSERT_NO_FATAL_FAILURE(OpenInRom());
    ASSERT_EQ(1, Nx().NxEraseFlash(m_handle, 1));
    std::vector<uint8_t> image = Pattern(kFlashChunk, 0x20);
    // Inquiry reports bytes 32..35 as the revision; after the restart they come from these four
    // bytes at kRevisionOffset.
    std::memcpy(image.data() + kRevisionOffset, "9.87", 4);
    ASSERT_EQ(1, Nx().NxWriteFlash(m_handle, 0, kFlashChunk, image.data(), kFlashChunk));
    ASSERT_EQ(1, Nx().NxRst2FlashCode(m_handle, 1));
    Nx().NxClose(m_handle);
    NX_HANDLE handle = Reopen(NX_TYPE_VEL_USB_STOR);
    ASSERT_NE(0u, handle);
    EXPECT_EQ("9.87", Revision(handle));
}

TEST_F(FlashTest, FailedFlashWriteIsReportedAndTheNextOneSucceeds) {
    ASSERT_NO_FATAL_FAILURE(OpenInRom());
    ASSERT_EQ(1, Nx().NxEraseFlash(m_handle, 1));
    // Only the next write fails. The one after succeeds and reads back exactly, since the flash
    // was erased first.
    ASSERT_NO_FATAL_FAILURE(Fault(0, "fail-write 1"));
    std::vector<uint8_t> image = Pattern(kFlashChunk, 0x33);
    EXPECT_EQ(0, Nx().NxWriteFlash(m_handle, 0, kFlashChunk, image.data(), kFlashChunk));
    EXPECT_EQ(1, Nx().NxWriteFlash(m_handle, 0, kFlashChunk, image.data(), kFlashChunk));
    EXPECT_EQ(image, ReadFlash(0, kFlashChunk));
}

TEST_F(FlashTest, FailingEraseIsReported) {
    ASSERT_NO_FATAL_FAILURE(OpenInRom());
    // With this fault an erase returns 0.
    ASSERT_NO_FATAL_FAILURE(Fault(0, "fail-erase"));
    EXPECT_EQ(0, Nx().NxEraseFlash(m_handle, 1));
}

class DmFlashTest : public FlashTest {
protected:
    // A device-mode reader restarted into ROM code, where it speaks the
    // device-mode control codes.
    void OpenDmInRom(const std::string& options = "") {
        // Unlike OpenInRom there is no revision check; tests here tell ROM code by product id
        // where they need to.
        ASSERT_NO_FATAL_FAILURE(OpenReader("--route dm " + options));
        m_handle = EnterRomCode(m_handle);
        ASSERT_NE(0u, m_handle) << "the reader did not come back in ROM code";
    }
};

TEST_F(DmFlashTest, ProductIdTellsRomCodeFromFlashCode) {
    ASSERT_NO_FATAL_FAILURE(AddReader("--route dm"));
    ASSERT_NO_FATAL_FAILURE(Start());
    NX_HANDLE handle = Open(NX_TYPE_VEL_USB_STOR);
    ASSERT_NE(0u, handle);
    // The 0xEE prefill shows which bytes the export writes.
    uint8_t pid[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    const size_t mark = World().TraceMark();
    ASSERT_NE(0, Nx().NxDmGetPID(handle, pid));
    EXPECT_EQ(kFlashCodePid & 0xFF, pid[0]);
    EXPECT_EQ(kFlashCodePid >> 8, pid[1]);
    EXPECT_EQ(0xEE, pid[2]) << "only two bytes are written";
    const std::vector<TraceLine> sent = World().TraceSince(mark);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(kTraceDmGetPid, sent[0].Get("code"));
    EXPECT_EQ("ioctl", sent[0].Get("form"));
    // Device-mode requests carry no command block, so the trace shows "-" with form "ioctl".
    EXPECT_EQ("-", sent[0].Get("cdb"));

    // EnterRomCode's NxResetRom works on the device-mode route too; afterwards the id is the
    // ROM-code one.
    m_handle = EnterRomCode(handle);
    ASSERT_NE(0u, m_handle);
    EXPECT_EQ(kRomCodePid, ProductId(m_handle));
}

TEST_F(DmFlashTest, ProductIdFaultIsPassedThrough) {
    ASSERT_NO_FATAL_FAILURE(OpenDmInRom());
    // The fault sets the id the reader reports, and the export returns it unchanged.
    ASSERT_NO_FATAL_FAILURE(Fault(0, "pid 0x0777"));
    EXPECT_EQ(0x0777, ProductId(m_handle));
}

TEST_F(DmFlashTest, EraseWriteAndVerifyFramesThenRestartIntoTheNewFirmware) {
    ASSERT_NO_FATAL_FAILURE(OpenDmInRom());
    ASSERT_NE(0, Nx().NxDmEraseFlash(m_handle));

    std::vector<uint8_t> chunk0 = Pattern(kFlashChunk, 0x40);
    std::memcpy(chunk0.data() + kRevisionOffset, "4.56", 4);
    // Sequence byte 1 places this byte at offset 4096, 1 × kFlashChunk, as the dump check below
    // confirms.
    std::vector<uint8_t> chunk1 = Pattern(1, 0x99);  // a last chunk of one byte
    std::vector<uint8_t> frame0 = Frame(0, chunk0);
    std::vector<uint8_t> frame1 = Frame(1, chunk1);

    const size_t mark = World().TraceMark();
    ASSERT_NE(0, Nx().NxDmWriteFlash(m_handle, frame0.data(), static_cast<uint32_t>(frame0.size())));
    ASSERT_NE(0, Nx().NxDmWriteFlash(m_handle, frame1.data(), static_cast<uint32_t>(frame1.size())));
    const std::vector<TraceLine> sent = World().TraceSince(mark);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(kTraceDmWrite, sent[0].Get("code"));
    EXPECT_EQ("ioctl", sent[0].Get("form"));
    // Lengths are whole frames: 4096 + 1 and 1 + 1.
    EXPECT_EQ("4097", sent[0].Get("len"));
    EXPECT_EQ("2", sent[1].Get("len"));

    EXPECT_NE(0, Nx().NxDmVerifyFlash(m_handle, frame0.data(), static_cast<uint32_t>(frame0.size())));
    EXPECT_NE(0, Nx().NxDmVerifyFlash(m_handle, frame1.data(), static_cast<uint32_t>(frame1.size())));
    std::vector<uint8_t> wrong = frame0;
    // Flips one bit of chunk byte 199 (frame byte 200), so verifying the changed frame must fail.
    wrong[200] ^= 0x01;
    EXPECT_EQ(0, Nx().NxDmVerifyFlash(m_handle, wrong.data(), static_cast<uint32_t>(wrong.size())));

    std::vector<uint8_t> dumped = World().DumpFlash(0);
    ASSERT_EQ(kFlashSize, dumped.size());
    EXPECT_TRUE(std::equal(chunk0.begin(), chunk0.end(), dumped.begin()));
    EXPECT_EQ(chunk1[0], dumped[kFlashChunk]);

    // Restarts into the new firmware: revision 4.56 comes from chunk0, and the id is the
    // flash-code one again.
    ASSERT_NE(0, Nx().NxDmResetFlash(m_handle));
    Nx().NxClose(m_handle);
    NX_HANDLE handle = Reopen(NX_TYPE_VEL_USB_STOR);
    ASSERT_NE(0u, handle);
    EXPECT_EQ("4.56", Revision(handle));
    EXPECT_EQ(kFlashCodePid, ProductId(handle));
}

TEST_F(DmFlashTest, WriteWithRetryRepeatsAFailedWriteOnly) {
    ASSERT_NO_FATAL_FAILURE(OpenDmInRom());
    ASSERT_NE(0, Nx().NxDmEraseFlash(m_handle));
    std::vector<uint8_t> frame = Frame(0, Pattern(kFlashChunk, 0x07));

    size_t mark = World().TraceMark();
    EXPECT_EQ(1, Nx().NxDmWriteFlashWithRetry(m_handle, frame.data(), static_cast<uint32_t>(frame.size())));
    // Without a fault, one write request is sent.
    EXPECT_EQ(1u, CountCode(World().TraceSince(mark), kTraceDmWrite));

    ASSERT_NO_FATAL_FAILURE(Fault(0, "fail-write 1"));
    mark = World().TraceMark();
    EXPECT_EQ(1, Nx().NxDmWriteFlashWithRetry(m_handle, frame.data(), static_cast<uint32_t>(frame.size())));
    // After one failed write the export sends a second one and still returns 1.
    EXPECT_EQ(2u, CountCode(World().TraceSince(mark), kTraceDmWrite));
}

TEST_F(DmFlashTest, RetryingOperationsGiveUpAfterEightCalls) {
    ASSERT_NO_FATAL_FAILURE(OpenDmInRom());
    ASSERT_NE(0, Nx().NxDmEraseFlash(m_handle));
    std::vector<uint8_t> frame = Frame(0, Pattern(kFlashChunk, 0x07));

    ASSERT_NO_FATAL_FAILURE(Fault(0, "fail-write-always"));
    size_t mark = World().TraceMark();
    EXPECT_EQ(0, Nx().NxDmWriteFlashWithRetry(m_handle, frame.data(), static_cast<uint32_t>(frame.size())));
    // With every write failing, the export stops after exactly kDmRetryLimit requests.
    EXPECT_EQ(static_cast<size_t>(kDmRetryLimit), CountCode(World().TraceSince(mark), kTraceDmWrite));

    // Nothing was written, so verification fails every time.
    mark = World().TraceMark();
    EXPECT_EQ(0, Nx().NxDmVerifyFlashWithRetry(m_handle, frame.data(), static_cast<uint32_t>(frame.size())));
    EXPECT_EQ(static_cast<size_t>(kDmRetryLimit), CountCode(World().TraceSince(mark), kTraceDmVerify));
}

TEST_F(DmFlashTest, ReaderNeedingTheDriverAppearsOnlyOnceItIsInstalled) {
    ASSERT_NO_FATAL_FAILURE(AddReader("--route dm"));
    // The reader is found before the restart; once in ROM code it shows up only after
    // InstallDriver.
    ASSERT_NO_FATAL_FAILURE(Fault(0, "need-driver"));
    ASSERT_NO_FATAL_FAILURE(Start());
    NX_HANDLE handle = Open(NX_TYPE_VEL_USB_STOR);
    ASSERT_NE(0u, handle);
    uint8_t scratch[kStatusLength] = {};
    ASSERT_EQ(1, Nx().NxResetRom(handle, scratch, 0));
    Nx().NxClose(handle);
    // Four attempts, more than the two a normal return takes, still find nothing.
    EXPECT_EQ(0u, Reopen(NX_TYPE_VEL_USB_STOR, nullptr, 4));
    ASSERT_TRUE(World().InstallDriver()) << World().LastStderr();
    handle = Reopen(NX_TYPE_VEL_USB_STOR);
    ASSERT_NE(0u, handle);
    EXPECT_EQ(kRomCodePid, ProductId(handle));
}

TEST_F(DmFlashTest, GetLunDriveFillsThirtyTwoBytes) {
    ASSERT_NO_FATAL_FAILURE(OpenDmInRom());
    // 40 bytes prefilled with 0xEE; bytes 32..39 must keep it, so the export writes no further
    // than byte 31.
    std::array<uint8_t, 40> buffer;
    buffer.fill(0xEE);
    const size_t mark = World().TraceMark();
    EXPECT_NE(0, Nx().NxGetLunDrive(m_handle, buffer.data()));
    const std::vector<TraceLine> sent = World().TraceSince(mark);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(kTraceGetLunDrive, sent[0].Get("code"));
    for (size_t i = 32; i < buffer.size(); ++i) EXPECT_EQ(0xEE, buffer[i]) << i;
}

// Every device-mode export is one control request with its own code and the
// caller's frame, or no input at all.
struct DmControlCase {
    const char* name;
    std::function<void(const OrdwenApi&, NX_HANDLE, uint8_t*)> call;
    const char* code;
    uint32_t inputLength;
};

// Lets gtest print the case by its name.
inline void PrintTo(const DmControlCase& c, std::ostream* os) { *os << c.name; }

class DmControlCodeTest : public ContractTest, public ::testing::WithParamInterface<DmControlCase> {};

TEST_P(DmControlCodeTest, SendsOneControlRequestWithItsCode) {
    const DmControlCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(AddReader("--route dm"));
    ASSERT_NO_FATAL_FAILURE(Start());
    NX_HANDLE handle = Open(NX_TYPE_VEL_USB_STOR);
    ASSERT_NE(0u, handle);
    // 4097 bytes hold the largest input in the table, one full write frame.
    std::vector<uint8_t> buffer(kFlashChunk + 1, 0);
    const size_t mark = World().TraceMark();
    c.call(Nx(), handle, buffer.data());
    const std::vector<TraceLine> sent = World().TraceSince(mark);
    ASSERT_EQ(1u, sent.size());
    SCOPED_TRACE(sent[0].raw);
    EXPECT_EQ(c.code, sent[0].Get("code"));
    EXPECT_EQ("ioctl", sent[0].Get("form"));
    EXPECT_EQ("-", sent[0].Get("cdb"));
    EXPECT_EQ(std::to_string(c.inputLength), sent[0].Get("len"));
}

// Wraps a call as a capture-free lambda; (void)b covers exports that take no buffer.
#define DM(body) [](const OrdwenApi& nx, NX_HANDLE h, uint8_t* b) { (void)b; body; }

// Each expected len equals the length passed: 4097 for a full frame, 33 for a short verify.
// Exports with no input expect 0.
INSTANTIATE_TEST_SUITE_P(
    Contract, DmControlCodeTest,
    ::testing::Values(DmControlCase{"GetLunDrive", DM(nx.NxGetLunDrive(h, b)), "0x2d2078", 0},
                      DmControlCase{"DmGetPID", DM(nx.NxDmGetPID(h, b)), "0x2d2118", 0},
                      DmControlCase{"DmEraseFlash", DM(nx.NxDmEraseFlash(h)), "0x2d212c", 0},
                      DmControlCase{"DmWriteFlash", DM(nx.NxDmWriteFlash(h, b, 4097)), "0x2d2130", 4097},
                      DmControlCase{"DmVerifyFlash", DM(nx.NxDmVerifyFlash(h, b, 33)), "0x2d2134", 33},
                      DmControlCase{"DmResetFlash", DM(nx.NxDmResetFlash(h)), "0x2d2138", 0},
                      DmControlCase{"DmResetRom", DM(nx.NxDmResetRom(h)), "0x2d213c", 0}),
    [](const ::testing::TestParamInfo<DmControlCase>& info) { return info.param.name; });

#undef DM
