// What each command export sends: the exact command block, the request form
// (buffered below 128 bytes, direct from 128), the direction and the length.
#include <array>
#include <functional>

#include "ContractFixture.h"

namespace {
// Checks, for each command export, the one request the library sends to an emulated reader.
// CommandCases lists every export with a lambda that calls it, plus the 16-byte block, request
// form, direction and length its trace line must show. The parameterised test runs each case
// against a freshly loaded library. It marks the trace before the call and compares the single new
// line field by field. A last test checks that three exports send no request and return 0.
constexpr uint32_t kBufferSize = 4096;
}  // namespace

// One row of the table: the call to make and what its one trace line must hold. cdb is 32
// lower-case hex digits as CdbHex writes them, and length is the expected len field.
struct CommandCase {
    const char* name;
    std::function<void(const OrdwenApi&, NX_HANDLE, uint8_t*)> call;
    std::string cdb;
    const char* form;  // "buffered" or "direct"
    const char* dir;
    uint32_t length;
};

// gtest prints a parameter through this overload, so failures and listings name the case instead
// of dumping the struct's bytes.
inline void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

namespace {

// A block the caller supplies to NxVendorCmd. Both vendor cases expect exactly these sixteen bytes
// back in hex, so the library passes the block on unchanged.
const uint8_t kCallerCdb[16] = {0xF0, 0x77, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0xEE};

// Wraps a call expression as a capture-free lambda over nx, h and b; (void)b keeps exports that
// take no buffer from warning about the unused parameter.
#define CALL(body) [](const OrdwenApi& nx, NX_HANDLE h, uint8_t* b) { (void)b; body; }

// The cases pin the edges. Read10Len127 is buffered and Read10Len128 direct. Counts keep their low
// 16 bits, so Write10's 0x12345 gives bytes 0x23 0x45. VendorCmd's direction keeps its low 8 bits,
// so 0x100 becomes 0 and goes out. One-byte fields keep the low byte: Blink 0x1FF gives 0xFF,
// EraseFlash 0x101 gives 0x01. Both Inquiry cases expect 0x24 at byte 4 whatever length is asked.
std::vector<CommandCase> CommandCases() {
    return {
        // Standard SCSI commands.
        {"TestUnitReady", CALL(nx.NxTestUnityReady(h)), CdbHex({0x00}), "buffered", "out", 0},
        {"Inquiry96", CALL(nx.NxInquiry(h, b, 96)), CdbHex({0x12, 0, 0, 0, 0x24}), "buffered", "in", 96},
        {"Inquiry200", CALL(nx.NxInquiry(h, b, 200)), CdbHex({0x12, 0, 0, 0, 0x24}), "direct", "in", 200},
        {"ReadCapacity", CALL(nx.NxReadCapacity(h, b, 8)), CdbHex({0x25}), "buffered", "in", 8},
        {"Write10", CALL(nx.NxWrite10(h, 0x01020304, 0x12345, b, 512)),
         CdbHex({0x2A, 0, 0x01, 0x02, 0x03, 0x04, 0, 0x23, 0x45}), "direct", "out", 512},
        {"Read10Len127", CALL(nx.NxRead10(h, 0xA0B0C0D0, 2, b, 127)),
         CdbHex({0x28, 0, 0xA0, 0xB0, 0xC0, 0xD0, 0, 0x00, 0x02}), "buffered", "in", 127},
        {"Read10Len128", CALL(nx.NxRead10(h, 7, 0x10001, b, 128)), CdbHex({0x28, 0, 0, 0, 0, 7, 0, 0, 1}),
         "direct", "in", 128},
        {"VendorCmdIn", CALL(nx.NxVendorCmd(h, kCallerCdb, 1, b, 16)),
         "f0770102030405060708090a0b0c0dee", "buffered", "in", 16},
        {"VendorCmdOutByLow8Bits", CALL(nx.NxVendorCmd(h, kCallerCdb, 0x100, b, 128)),
         "f0770102030405060708090a0b0c0dee", "direct", "out", 128},
        // Direct vendor operations.
        {"SwReset", CALL(nx.NxSwReset(h, b, 0)), CdbHex({0xF0, 0x01}), "buffered", "in", 0},
        {"ReadStatus", CALL(nx.NxReadStatus(h, b, 16)), CdbHex({0xF0, 0x09}), "buffered", "in", 16},
        {"ReadMemWatchdog", CALL(nx.NxReadMem(h, 0xFE3A, 1, b, 1)), CdbHex({0xF0, 0x0D, 0xFE, 0x3A, 0x00, 0x01}),
         "buffered", "in", 1},
        {"ReadMemLow16Bits", CALL(nx.NxReadMem(h, 0x12345, 0x10203, b, 256)),
         CdbHex({0xF0, 0x0D, 0x23, 0x45, 0x02, 0x03}), "direct", "in", 256},
        {"WriteMemWatchdog", CALL(nx.NxWriteMem(h, 0xFE3A, 1, b, 1)), CdbHex({0xF0, 0x0E, 0xFE, 0x3A, 0x00, 0x01}),
         "buffered", "out", 1},
        // Vendor group F0 10.
        {"PpStatus", CALL(nx.NxPpStatus(h, b, 8)), CdbHex({0xF0, 0x10, 0x10}), "buffered", "in", 8},
        {"ClrOcStatus", CALL(nx.NxClrOcStatus(h)), CdbHex({0xF0, 0x10, 0x20}), "buffered", "in", 0},
        {"Blink", CALL(nx.NxBlink(h, 0x1FF, 0x11223344)), CdbHex({0xF0, 0x10, 0x22, 0xFF, 0x11, 0x22, 0x33, 0x44}),
         "buffered", "in", 0},
        {"PpRead10", CALL(nx.NxPpRead10(h, 0x01020304, 0x10005, b, 512)),
         CdbHex({0xF0, 0x10, 0x1A, 0, 0x01, 0x02, 0x03, 0x04, 0, 0x00, 0x05}), "direct", "in", 512},
        {"PpWrite10", CALL(nx.NxPpWrite10(h, 5, 1, b, 16)), CdbHex({0xF0, 0x10, 0x0A, 0, 0, 0, 0, 5, 0, 0, 1}),
         "buffered", "out", 16},
        {"WriteFlash", CALL(nx.NxWriteFlash(h, 0x1234, 0x0200, b, 512)),
         CdbHex({0xF0, 0x10, 0x08, 0x00, 0x12, 0x34, 0x02, 0x00}), "direct", "out", 512},
        {"ReadFlash", CALL(nx.NxReadFlash(h, 0x1F000, 0x1000, b, 4096)),
         CdbHex({0xF0, 0x10, 0x18, 0x00, 0xF0, 0x00, 0x10, 0x00}), "direct", "in", 4096},
        {"ReadFlashSmall", CALL(nx.NxReadFlash(h, 0x0010, 4, b, 4)),
         CdbHex({0xF0, 0x10, 0x18, 0x00, 0x00, 0x10, 0x00, 0x04}), "buffered", "in", 4},
        {"EraseFlash", CALL(nx.NxEraseFlash(h, 0x101)), CdbHex({0xF0, 0x10, 0x28, 0x01}), "buffered", "in", 0},
        {"Rst2FlashCode", CALL(nx.NxRst2FlashCode(h, 0)), CdbHex({0xF0, 0x10, 0x29, 0x00}), "buffered", "in", 0},
        {"ReadIMem", CALL(nx.NxReadIMem(h, 0x112, 0x34, b, 16)), CdbHex({0xF0, 0x10, 0x19, 0, 0x12, 0x34}),
         "buffered", "in", 16},
        {"ReadPcieHostReg", CALL(nx.NxReadPcieHostReg(h, 0x104, b)), CdbHex({0xF0, 0x10, 0x1D, 0, 0x04}),
         "buffered", "in", 4},
        {"WritePcieHostReg", CALL(nx.NxWritePcieHostReg(h, 4, 0x1234)), CdbHex({0xF0, 0x10, 0x0D, 0, 0x04}),
         "buffered", "out", 4},
        {"ReadClkReg", CALL(nx.NxReadClkReg(h, 7, b)), CdbHex({0xF0, 0x10, 0x15, 0x01, 0x07}), "buffered", "in", 1},
        {"WriteClkReg", CALL(nx.NxWriteClkReg(h, 7, 0x1AB)), CdbHex({0xF0, 0x10, 0x05, 0x01, 0x07, 0xAB}),
         "buffered", "in", 0},
        // Memory-card reads and writes.
        {"Sle4442Read", CALL(nx.NxSle4442Read(h, 0x20, 8, b)),
         CdbHex({0xF0, 0x1B, 0x03, 0x30, 0x00, 0x20, 0x00, 0x08}), "buffered", "in", 8},
        {"Sle4442Write", CALL(nx.NxSle4442Write(h, 0x20, 200, b)),
         CdbHex({0xF0, 0x1B, 0x04, 0x38, 0x00, 0x20, 0x00, 0xC8}), "direct", "out", 200},
        {"Sle4428Read", CALL(nx.NxSle4428Read(h, 0x3FD, 1, b)),
         CdbHex({0xF0, 0x1B, 0x03, 0x0E, 0x03, 0xFD, 0x00, 0x01}), "buffered", "in", 1},
        {"Sle4428Write", CALL(nx.NxSle4428Write(h, 0x10100, 4, b)),
         CdbHex({0xF0, 0x1B, 0x04, 0x33, 0x01, 0x00, 0x00, 0x04}), "buffered", "out", 4},
        // Resets last: the reader goes away after them.
        {"ResetRom", CALL(nx.NxResetRom(h, b, 0)), CdbHex({0xF0, 0x00}), "buffered", "in", 0},
    };
}

#undef CALL

}  // namespace

// Each instance inherits the ContractTest fixture, so every case runs in a new world with its own
// reader and library load.
class CommandBlockTest : public ContractTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandBlockTest, SendsTheExactBlockInTheRightForm) {
    const CommandCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(AddReader());
    ASSERT_NO_FATAL_FAILURE(Start());
    NX_HANDLE handle = Open(NX_TYPE_VEL_USB_STOR);
    ASSERT_NE(0u, handle);
    // 4096 zeroed bytes cover the largest length in the table, ReadFlash's 4096.
    std::array<uint8_t, kBufferSize> buffer{};
    // The mark is the trace's line count before the call, so TraceSince returns only what this
    // call sent.
    const size_t mark = World().TraceMark();
    c.call(Nx(), handle, buffer.data());
    const std::vector<TraceLine> sent = World().TraceSince(mark);
    // ASSERT rather than EXPECT, because sent[0] is read below.
    ASSERT_EQ(1u, sent.size()) << "one request per command";
    const TraceLine& line = sent[0];
    SCOPED_TRACE(line.raw);
    EXPECT_EQ(c.cdb, line.Get("cdb"));
    EXPECT_EQ(c.form, line.Get("form"));
    // The control code follows from the form: direct requests carry kCodeDirect, buffered ones
    // kCodeBuffered.
    EXPECT_EQ(std::string(c.form) == "direct" ? kCodeDirect : kCodeBuffered, line.Get("code"));
    EXPECT_EQ(c.dir, line.Get("dir"));
    EXPECT_EQ(std::to_string(c.length), line.Get("len"));
    EXPECT_EQ("0", line.Get("lun"));
    EXPECT_EQ("0", line.Get("dev"));
}

// Each case's name becomes the test suffix; gtest needs these to be unique and alphanumeric, which
// the table's names are.
INSTANTIATE_TEST_SUITE_P(Contract, CommandBlockTest, ::testing::ValuesIn(CommandCases()),
                         [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

// Even with an sle4442 card present, each of these three exports returns 0 and the trace gains no
// line.
TEST_F(ContractTest, ExportsWithoutACommandSendNothingAndFail) {
    ASSERT_NO_FATAL_FAILURE(AddReader("--card sle4442"));
    ASSERT_NO_FATAL_FAILURE(Start());
    NX_HANDLE handle = Open(NX_TYPE_VEL_USB_STOR);
    ASSERT_NE(0u, handle);
    const size_t mark = World().TraceMark();
    EXPECT_EQ(0, Nx().NxWritePhyReg(handle, 0x12, 0x34));
    EXPECT_EQ(0, Nx().NxSle4442ChangePSC(handle, 1, 2, 3));
    EXPECT_EQ(0, Nx().NxSle4428ChangePSC(handle, 1, 2, 3));
    EXPECT_TRUE(World().TraceSince(mark).empty());
}
