// The standard and vendor command blocks: bytes, direction, data phase, form.

#include <functional>
#include <string>
#include <vector>

#include "DeviceFixture.h"

namespace ordwen::test {
namespace {

// Checks the block each standard and vendor command builds: the 16 bytes, the data direction, the
// transfer length, and whether the buffered or the direct pass-through control code carries it. A
// table of cases goes through the fixture's ExpectEachSendsItsBlock, which expects exactly one
// request per call. Further tests cover register byte order, status copying, and failure without
// retry. They also cover the PHY register read, which is a fixed run of memory writes followed by
// one memory read. Each test scripts or answers requests through the recording port, then inspects
// what it recorded.
constexpr uint8_t In = kScsiDataIn;
constexpr uint8_t Out = kScsiDataOut;
constexpr uint32_t Buffered = kIoctlScsiPassThrough;
constexpr uint32_t Direct = kIoctlScsiPassThroughDirect;

class CommandsTest : public DeviceTest {
protected:
    // Filled with 0x3C and large enough for the biggest transfer in the table (0x1800 bytes), so
    // every call gets a valid buffer; outgoing data content is not checked by the table.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(8192, 0x3C);
};

// Values wider than their block field are cut to their low bytes. Write10's count 0x12345 goes out
// as 0x23 0x45, PpRead10's 0x10005 as 0x00 0x05, Blink's 0x1A5 as 0xA5, WriteClkReg's 0x1C7 as
// 0xC7, and ReadMem's address 0x10000 as 0x00 0x00.
TEST_F(CommandsTest, EveryCommandSendsItsBlock) {
    // The form follows the transfer length in these rows: 100 bytes and fewer stay buffered, 200
    // and more go direct, whatever the command. Inquiry always asks for 0x24 (36) bytes in its
    // block, while the request's transfer length is the caller's.
    const std::vector<CommandCase> cases = {
        {"TestUnityReady", [](CVelDev& d, uint8_t*) { return d.TestUnityReady(); }, Cdb16({0x00}), Out, 0, Buffered},
        {"Inquiry asks 36 whatever the length", [](CVelDev& d, uint8_t* b) { return d.Inquiry(b, 96); },
         Cdb16({0x12, 0, 0, 0, 0x24}), In, 96, Buffered},
        {"Inquiry 200 goes direct", [](CVelDev& d, uint8_t* b) { return d.Inquiry(b, 200); },
         Cdb16({0x12, 0, 0, 0, 0x24}), In, 200, Direct},
        {"ReadCapacity", [](CVelDev& d, uint8_t* b) { return d.ReadCapacity(b, 8); }, Cdb16({0x25}), In, 8, Buffered},
        {"Write10 keeps the low 16 bits of the count",
         [](CVelDev& d, uint8_t* b) { return d.Write10(0x01020304, 0x12345, b, 512); },
         Cdb16({0x2A, 0, 0x01, 0x02, 0x03, 0x04, 0, 0x23, 0x45}), Out, 512, Direct},
        {"Read10", [](CVelDev& d, uint8_t* b) { return d.Read10(0xA0B0C0D0, 1, b, 100); },
         Cdb16({0x28, 0, 0xA0, 0xB0, 0xC0, 0xD0, 0, 0x00, 0x01}), In, 100, Buffered},
        {"ResetRom", [](CVelDev& d, uint8_t* b) { return d.ResetRom(b, 0); }, Cdb16({0xF0, 0x00}), In, 0, Buffered},
        {"SwReset", [](CVelDev& d, uint8_t* b) { return d.SwReset(b, 4); }, Cdb16({0xF0, 0x01}), In, 4, Buffered},
        {"ReadStatus", [](CVelDev& d, uint8_t* b) { return d.ReadStatus(b, 16); }, Cdb16({0xF0, 0x09}), In, 16,
         Buffered},
        {"ReadMem one byte at FE3A", [](CVelDev& d, uint8_t* b) { return d.ReadMem(0xFE3A, 1, b, 1); },
         Cdb16({0xF0, 0x0D, 0xFE, 0x3A, 0x00, 0x01}), In, 1, Buffered},
        {"ReadMem large goes direct", [](CVelDev& d, uint8_t* b) { return d.ReadMem(0x10000, 0x1800, b, 0x1800); },
         Cdb16({0xF0, 0x0D, 0x00, 0x00, 0x18, 0x00}), In, 0x1800, Direct},
        {"WriteMem", [](CVelDev& d, uint8_t* b) { return d.WriteMem(0xFE3A, 1, b, 1); },
         Cdb16({0xF0, 0x0E, 0xFE, 0x3A, 0x00, 0x01}), Out, 1, Buffered},
        {"PpStatus", [](CVelDev& d, uint8_t* b) { return d.PpStatus(b, 8); }, Cdb16({0xF0, 0x10, 0x10}), In, 8,
         Buffered},
        {"ClrOcStatus", [](CVelDev& d, uint8_t*) { return d.ClrOcStatus(); }, Cdb16({0xF0, 0x10, 0x20}), In, 0,
         Buffered},
        {"Blink", [](CVelDev& d, uint8_t*) { return d.Blink(0x1A5, 0x11223344); },
         Cdb16({0xF0, 0x10, 0x22, 0xA5, 0x11, 0x22, 0x33, 0x44}), In, 0, Buffered},
        {"PpRead10", [](CVelDev& d, uint8_t* b) { return d.PpRead10(0x01020304, 0x10005, b, 2048); },
         Cdb16({0xF0, 0x10, 0x1A, 0, 0x01, 0x02, 0x03, 0x04, 0, 0x00, 0x05}), In, 2048, Direct},
        {"PpWrite10", [](CVelDev& d, uint8_t* b) { return d.PpWrite10(7, 1, b, 64); },
         Cdb16({0xF0, 0x10, 0x0A, 0, 0, 0, 0, 7, 0, 0, 1}), Out, 64, Buffered},
        {"WriteFlash 512 goes direct", [](CVelDev& d, uint8_t* b) { return d.WriteFlash(0x1234, 0x0200, b, 512); },
         Cdb16({0xF0, 0x10, 0x08, 0x00, 0x12, 0x34, 0x02, 0x00}), Out, 512, Direct},
        {"ReadFlash chunk", [](CVelDev& d, uint8_t* b) { return d.ReadFlash(0xF000, 0x1000, b, 4096); },
         Cdb16({0xF0, 0x10, 0x18, 0x00, 0xF0, 0x00, 0x10, 0x00}), In, 4096, Direct},
        {"EraseFlash", [](CVelDev& d, uint8_t*) { return d.EraseFlash(1); }, Cdb16({0xF0, 0x10, 0x28, 0x01}), In,
         0, Buffered},
        {"EraseFlash keeping vendor info", [](CVelDev& d, uint8_t*) { return d.EraseFlash(0); },
         Cdb16({0xF0, 0x10, 0x28, 0x00}), In, 0, Buffered},
        {"Rst2FlashCode", [](CVelDev& d, uint8_t*) { return d.Rst2FlashCode(1); }, Cdb16({0xF0, 0x10, 0x29, 0x01}),
         In, 0, Buffered},
        {"ReadIMem", [](CVelDev& d, uint8_t* b) { return d.ReadIMem(0x12, 0x34, b, 32); },
         Cdb16({0xF0, 0x10, 0x19, 0x00, 0x12, 0x34}), In, 32, Buffered},
        {"ReadPcieHostReg", [](CVelDev& d, uint8_t* b) { return d.ReadPcieHostReg(0x44, b); },
         Cdb16({0xF0, 0x10, 0x1D, 0x00, 0x44}), In, 4, Buffered},
        {"WritePcieHostReg", [](CVelDev& d, uint8_t*) { return d.WritePcieHostReg(4, 0x1234); },
         Cdb16({0xF0, 0x10, 0x0D, 0x00, 0x04}), Out, 4, Buffered},
        {"ReadClkReg", [](CVelDev& d, uint8_t* b) { return d.ReadClkReg(0x09, b); },
         Cdb16({0xF0, 0x10, 0x15, 0x01, 0x09}), In, 1, Buffered},
        {"WriteClkReg", [](CVelDev& d, uint8_t*) { return d.WriteClkReg(0x09, 0x1C7); },
         Cdb16({0xF0, 0x10, 0x05, 0x01, 0x09, 0xC7}), In, 0, Buffered},
        {"VendorCmd data in", [](CVelDev& d, uint8_t* b) {
             // VendorCmd sends the caller's 16 bytes as the block unchanged; in these rows a
             // second argument of 1 comes with data in and 0 with data out.
             const auto cdb = Cdb16({0xF0, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
             return d.VendorCmd(cdb.data(), 1, b, 64);
         },
         Cdb16({0xF0, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}), In, 64, Buffered},
        {"VendorCmd data out", [](CVelDev& d, uint8_t* b) {
             // With 0 as the second argument and 300 bytes, this call goes out as data out in the
             // direct form.
             const auto cdb = Cdb16({0xF0, 0x43});
             return d.VendorCmd(cdb.data(), 0, b, 300);
         },
         Cdb16({0xF0, 0x43}), Out, 300, Direct},
    };
    // The helper clears the recorded requests before each row, so every row must make its one
    // request on its own.
    ExpectEachSendsItsBlock(cases, buffer.data());
}

TEST_F(CommandsTest, RegisterValuesTravelInTheirOwnByteOrder) {
    // The value 0x1234 is sent as four bytes, low byte first, hence 34 12 00 00.
    ASSERT_EQ(device.WritePcieHostReg(4, 0x1234), 1);
    EXPECT_EQ(Only().dataOut, Bytes({0x34, 0x12, 0x00, 0x00}));

    // The host register comes back as the reader sends it, not reordered.
    port.requests.clear();
    port.script = {Answer{1, 0, std::nullopt, Bytes({0xDE, 0xAD, 0xBE, 0xEF})}};
    // Bytes 4 and 5 are sentinels: only four bytes may be written, so both 0x77 must survive.
    uint8_t reg[6] = {0, 0, 0, 0, 0x77, 0x77};
    ASSERT_EQ(device.ReadPcieHostReg(1, reg), 1);
    EXPECT_EQ(std::vector<uint8_t>(reg, reg + 6), Bytes({0xDE, 0xAD, 0xBE, 0xEF, 0x77, 0x77}));

    port.script = {Answer{1, 0, std::nullopt, Bytes({0x5B, 0x99})}};
    // The clock register read fills one byte; clk[1] shows nothing beyond it is written.
    uint8_t clk[2] = {0, 0x77};
    ASSERT_EQ(device.ReadClkReg(1, clk), 1);
    EXPECT_EQ(clk[0], 0x5B);
    EXPECT_EQ(clk[1], 0x77);
}

TEST_F(CommandsTest, StatusBlockReachesTheCaller) {
    std::vector<uint8_t> status(16);
    // Setting byte 14 makes the block differ from the zero-filled destination, so a real copy can
    // be told apart.
    status[14] = 0x01;
    port.script = {Answer{1, 0, std::nullopt, status}};
    uint8_t got[16] = {};
    ASSERT_EQ(device.ReadStatus(got, 16), 1);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 16), status);
}

TEST_F(CommandsTest, FailureOfTheReaderIsZero) {
    // With sense data in every answer, both calls must return 0.
    port.fallback.senseLength = 18;
    EXPECT_EQ(device.EraseFlash(1), 0);
    EXPECT_EQ(device.WriteFlash(0, 4096, buffer.data(), 4096), 0);
    // The message is the one left by the last call, which at 4096 bytes used the direct form.
    EXPECT_STREQ(device.lastMessage, "SCSI PASS THROUGH DIRECT Fail!");
    EXPECT_EQ(port.requests.size(), 2u);  // nothing is retried
}

TEST_F(CommandsTest, WritePhyRegSendsNothing) {
    // WritePhyReg returns 0 without making any request.
    EXPECT_EQ(device.WritePhyReg(0x10, 0x20), 0);
    EXPECT_TRUE(port.requests.empty());
}

// The memory write a step of the PHY read sequence makes: address and value.
struct MemWrite {
    uint32_t address;
    uint8_t value;
};

// The writes for register 0x5A, written out: the select strobe, then the high
// nibble (0x50) and the low nibble (0x0A), each followed by its strobe.
const std::vector<MemWrite> kPhyWritesForRegister5A = {
    {0xFE40, 0x07}, {0xFE42, 0x00}, {0xFE42, 0x00}, {0xFE42, 0x01},
    {0xFE40, 0x50}, {0xFE42, 0x00}, {0xFE42, 0x00}, {0xFE42, 0x01},
    {0xFE40, 0x0A}, {0xFE42, 0x00}, {0xFE42, 0x00}, {0xFE42, 0x01}};

TEST_F(CommandsTest, PhyReadStrobesTheRegisterNumberNibbleByNibble) {
    // Only the memory read (second block byte 0x0D) gets data back; every write gets the default
    // answer.
    port.responder = [](const Request& r) {
        Answer a;
        if (r.Cdb()[1] == 0x0D) a.data = Bytes({0x3E});
        return a;
    };
    uint8_t value = 0;
    ASSERT_EQ(device.ReadPhyReg(0x5A, &value), 1);
    EXPECT_EQ(value, 0x3E);

    const std::vector<MemWrite>& expected = kPhyWritesForRegister5A;
    // Register 0x5A gives the twelve writes listed above plus one final read, 13 requests in all.
    ASSERT_EQ(port.requests.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        const Request& r = port.requests[i];
        EXPECT_EQ(r.code, kIoctlScsiPassThrough);
        // Each write is a one-byte WriteMem: the address split into its high and low byte, then a
        // length of 0x0001.
        EXPECT_EQ(r.Cdb(), Cdb16({0xF0, 0x0E, static_cast<int>(expected[i].address >> 8),
                                  static_cast<int>(expected[i].address & 0xFF), 0x00, 0x01}));
        EXPECT_EQ(r.Direction(), kScsiDataOut);
        // The outgoing data is 16 bytes, with the value in byte 0 and zeros after it.
        std::vector<uint8_t> data(16, 0);
        data[0] = expected[i].value;
        EXPECT_EQ(r.dataOut, data);
    }
    const Request& read = port.requests.back();
    // The result comes from a one-byte ReadMem at 0xFE36 whose transfer is 16 bytes; the 0x3E
    // answered becomes the value.
    EXPECT_EQ(read.Cdb(), Cdb16({0xF0, 0x0D, 0xFE, 0x36, 0x00, 0x01}));
    EXPECT_EQ(read.Direction(), kScsiDataIn);
    EXPECT_EQ(read.TransferLength(), 16u);
}

TEST_F(CommandsTest, PhyReadStopsAtTheFirstFailingStep) {
    // Steps 1, 7 and 13 are the first write, one in the middle and the final read. The call must
    // stop at the failing request and leave the value unchanged.
    for (size_t failing : {size_t{1}, size_t{7}, size_t{13}}) {
        SCOPED_TRACE("failing step " + std::to_string(failing));
        port.requests.clear();
        size_t seen = 0;
        port.responder = [&](const Request&) {
            Answer a;
            // Only the request whose count equals the failing step answers 0; the 0x42 would show
            // up in the value if a failed read were taken.
            a.result = ++seen == failing ? 0 : 1;
            a.data = Bytes({0x42});
            return a;
        };
        uint8_t value = 0x99;
        EXPECT_EQ(device.ReadPhyReg(0x21, &value), 0);
        EXPECT_EQ(port.requests.size(), failing);
        EXPECT_EQ(value, 0x99);
    }
    // A null result pointer is allowed.
    port.responder = nullptr;
    EXPECT_EQ(device.ReadPhyReg(0x21, nullptr), 1);
}

}  // namespace
}  // namespace ordwen::test
