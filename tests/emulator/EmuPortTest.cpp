// The device port against the emulated reader, driven with request blocks
// built by hand: what the storage driver reads from them and writes back,
// flash semantics through the vendor blocks, restarts, faults, persistence and
// the request trace.
#include <regex>

#include "EmuTestSupport.h"

namespace ordwen {
namespace emutest {
namespace {

// A standard INQUIRY with allocation length 0x24, which is 36 bytes.
const std::vector<uint8_t> kInquiry = Cdb({0x12, 0, 0, 0, 0x24});
// Vendor opcode 0xF0: subcommand 0x09 returns a 16-byte status block, and 0x00 restarts the reader
// into ROM code.
const std::vector<uint8_t> kReadStatus = Cdb({0xF0, 0x09});
const std::vector<uint8_t> kResetRom = Cdb({0xF0, 0x00});

// Packs a flash subcommand with a big-endian 16-bit address and count; for example, address 0x1000
// and count 4096 give bytes 10 00 10 00. Sub 0x08 writes (data out) and sub 0x18 reads (data in).
std::vector<uint8_t> FlashCdb(uint8_t sub, uint16_t address, uint16_t count) {
    return Cdb({0xF0, 0x10, sub, 0, uint8_t(address >> 8), uint8_t(address), uint8_t(count >> 8), uint8_t(count)});
}

class EmuPort : public ::testing::Test {
protected:
    // Each port opens the same world directory, so ports share the emulator state, and that state
    // outlives them.
    std::unique_ptr<IDevicePort> NewPort() { return CreateEmulatorDevicePort(world.Dir()); }

    // Restarts the reader into ROM code and reopens it on its class the way a
    // caller polls: the first enumeration after the restart misses it.
    OsHandle RestartIntoRom(IDevicePort& port, OsHandle handle, uint32_t position = 0) {
        // The reset must succeed at transport level (result 1). The reader then misses one
        // enumeration, so the second OpenFirst is the one that must find it.
        const Guid& cls = kGuidVelUsbStorClass;
        EXPECT_EQ(SendScsi(port, handle, kResetRom, true, {}, false).result, 1);
        EXPECT_EQ(OpenFirst(port, cls, position), kInvalidOsHandle);
        const OsHandle rom = OpenFirst(port, cls, position);
        EXPECT_NE(rom, kInvalidOsHandle);
        return rom;
    }

    // Cli changes the emulator state in the world directory. Faults set mid-test also act on ports
    // that are already open.
    TempWorld world;
};

TEST_F(EmuPort, InquiryCarriesVendorMarkersAndRevisionInBothRequestForms) {
    world.Cli({"add", "--revision", "4.2a"});
    auto port = NewPort();
    const OsHandle h = OpenFirst(*port, kGuidVelUsbStorClass);
    ASSERT_NE(h, kInvalidOsHandle);
    // Both the buffered and the direct pass-through forms must give the same reply.
    for (bool direct : {false, true}) {
        // A 96-byte data phase for an allocation length of 36: the reader moves 36.
        const ScsiReply r = SendScsi(*port, h, kInquiry, true, std::vector<uint8_t>(96, 0xEE), direct);
        ASSERT_EQ(r.result, 1);
        EXPECT_EQ(r.scsiStatus, 0);
        EXPECT_EQ(r.senseLength, 0);
        EXPECT_EQ(r.transferred, 36u);
        EXPECT_EQ(r.data[1] & kVelMarkerMaskByte1, kVelMarkerMaskByte1);
        EXPECT_NE(r.data[5] & kVelMarkerMaskByte5, 0);
        EXPECT_EQ(std::string(r.data.begin() + 8, r.data.begin() + 16), "BRENMOOR");
        EXPECT_EQ(std::string(r.data.begin() + 16, r.data.begin() + 32), "CARD READER     ");
        EXPECT_EQ(std::string(r.data.begin() + 32, r.data.begin() + 36), "4.2a");
        EXPECT_EQ(r.data[36], 0xEE) << "bytes past the transfer must stay untouched";
    }
}

// Readers are opened by position in the order they were added: index 0 has route scsi and index 1
// has route dm. Only the scsi route sets bit 0 of status byte 14.
TEST_F(EmuPort, StatusByte14Bit0FollowsTheRoute) {
    world.Cli({"add", "--route", "scsi"});
    world.Cli({"add", "--route", "dm"});
    auto port = NewPort();
    for (uint32_t i = 0; i < 2; ++i) {
        const OsHandle h = OpenFirst(*port, kGuidVelUsbStorClass, i);
        const ScsiReply r = SendScsi(*port, h, kReadStatus, true, std::vector<uint8_t>(16, 0), false);
        ASSERT_EQ(r.result, 1);
        EXPECT_EQ(r.transferred, 16u);
        EXPECT_EQ(r.data[14] & 1, i == 0 ? 1 : 0);
    }
}

TEST_F(EmuPort, MalformedRequestBlocksAreRefusedByTheDriver) {
    world.Cli({"add"});
    auto port = NewPort();
    const OsHandle h = OpenFirst(*port, kGuidVelUsbStorClass);
    // Builds a valid buffered block: the header, with the sense area at kSenseOffset and exactly
    // 16 bytes of data room at kBufferedDataOffset, so a 16-byte transfer fits with none to spare.
    auto makeBlock = [] {
        std::vector<uint8_t> block(kBufferedDataOffset + 16, 0);
        ScsiPassThroughHeader b{};
        b.Length = static_cast<uint16_t>(kPassThroughHeaderSize);
        b.CdbLength = 16;
        b.SenseInfoLength = kSenseLength;
        b.DataIn = kScsiDataIn;
        b.DataTransferLength = 16;
        b.TimeOutValue = 60;
        b.DataBufferOffset = kBufferedDataOffset;
        b.SenseInfoOffset = kSenseOffset;
        b.Cdb[0] = 0xF0;
        b.Cdb[1] = 0x09;
        std::memcpy(block.data(), &b, sizeof b);
        return block;
    };
    struct Case {
        const char* name;
        void (*spoil)(std::vector<uint8_t>&);
    };
    // Each case corrupts one field of the valid block. The header-length case writes 56 when the
    // real size is 44 and 44 otherwise, so it always differs. Setting the transfer length to 17
    // asks for one byte more than the data room holds.
    const Case cases[] = {
        {"wrong header length", [](std::vector<uint8_t>& b) { b[0] = 44 + (kPassThroughHeaderSize == 44 ? 12 : 0); }},
        {"cdb longer than 16", [](std::vector<uint8_t>& b) { b[offsetof(ScsiPassThroughHeader, CdbLength)] = 17; }},
        {"unknown direction", [](std::vector<uint8_t>& b) { b[offsetof(ScsiPassThroughHeader, DataIn)] = 2; }},
        {"data past the buffer",
         [](std::vector<uint8_t>& b) { b[offsetof(ScsiPassThroughHeader, DataTransferLength)] = 17; }},
    };
    // The untouched block is accepted first, so a refusal below can come only from the corrupted
    // field.
    const std::vector<uint8_t> good = makeBlock();
    {
        std::vector<uint8_t> block = good;
        uint32_t size = static_cast<uint32_t>(block.size());
        EXPECT_EQ(port->DeviceControl(h, kIoctlScsiPassThrough, block.data(), size, block.data(), size, nullptr), 1);
    }
    for (const Case& c : cases) {
        std::vector<uint8_t> block = good;
        c.spoil(block);
        const uint32_t size = static_cast<uint32_t>(block.size());
        EXPECT_EQ(port->DeviceControl(h, kIoctlScsiPassThrough, block.data(), size, block.data(), size, nullptr), 0)
            << c.name;
    }
    // The direct block reuses the buffered header bytes but has a null data pointer while still
    // asking for 16 bytes.
    std::vector<uint8_t> direct(kDirectBlockSize, 0);
    std::memcpy(direct.data(), good.data(), kPassThroughHeaderSize);
    std::memset(direct.data() + offsetof(ScsiPassThroughDirectHeader, DataBuffer), 0, sizeof(void*));  // 16 bytes, no buffer
    EXPECT_EQ(port->DeviceControl(h, kIoctlScsiPassThroughDirect, direct.data(), kDirectBlockSize, direct.data(),
                                  kDirectBlockSize, nullptr),
              0);
    // A handle that was never opened is refused.
    EXPECT_EQ(port->DeviceControl(987654, kIoctlScsiPassThrough, direct.data(), kDirectBlockSize, direct.data(),
                                  kDirectBlockSize, nullptr),
              0);
}

TEST_F(EmuPort, FlashCommandsWorkOnlyInRomCodeAndProgrammingAndsIntoTheFlash) {
    world.Cli({"add"});
    auto port = NewPort();
    OsHandle h = OpenFirst(*port, kGuidVelUsbStorClass);
    std::vector<uint8_t> chunk(4096);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = uint8_t(i * 13 + 1);

    // Flash code refuses with sense data: the library sees a failure.
    ScsiReply r = SendScsi(*port, h, FlashCdb(0x08, 0, 4096), false, chunk, true);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.scsiStatus, 2);
    EXPECT_GT(r.senseLength, 0);
    EXPECT_EQ(r.sense[2], 0x05);

    h = RestartIntoRom(*port, h);
    // Sub 0x28 with flag 1 erases the whole flash, so the programming below starts from 0xFF.
    ASSERT_EQ(SendScsi(*port, h, Cdb({0xF0, 0x10, 0x28, 1}), true, {}, false).senseLength, 0);
    r = SendScsi(*port, h, FlashCdb(0x08, 0x1000, 4096), false, chunk, true);
    EXPECT_EQ(r.senseLength, 0);
    EXPECT_EQ(r.transferred, 4096u);
    r = SendScsi(*port, h, FlashCdb(0x18, 0x1000, 4096), true, std::vector<uint8_t>(4096, 0), true);
    EXPECT_EQ(r.data, chunk);

    // Writing other data over it without an erase leaves the AND of both.
    std::vector<uint8_t> other(4096, 0xF0);
    SendScsi(*port, h, FlashCdb(0x08, 0x1000, 4096), false, other, true);
    r = SendScsi(*port, h, FlashCdb(0x18, 0x1000, 4096), true, std::vector<uint8_t>(4096, 0), true);
    EXPECT_NE(r.data, other);
    // chunk[1] is 1*13+1 = 0x0E, and 0x0E & 0xF0 = 0x00, the AND of the old and new bytes.
    EXPECT_EQ(r.data[1], uint8_t(chunk[1] & 0xF0));

    // A range past the end of the flash is an invalid field.
    r = SendScsi(*port, h, FlashCdb(0x18, 0xFF00, 0x200), true, std::vector<uint8_t>(0x200, 0), true);
    EXPECT_EQ(r.senseLength, 18);
    EXPECT_EQ(r.sense[12], 0x24);
}

TEST_F(EmuPort, EraseFlagZeroKeepsTheVendorInfoArea) {
    world.Cli({"add"});
    auto port = NewPort();
    const OsHandle h = RestartIntoRom(*port, OpenFirst(*port, kGuidVelUsbStorClass));
    // Both erases run on the same handle. The flag-0 erase keeps the VELINFO text at 0xF000, the
    // flag-1 erase wipes it, and the low area at 0x10 reads 0xFF after either one.
    for (uint8_t flag : {0, 1}) {
        ASSERT_EQ(SendScsi(*port, h, Cdb({0xF0, 0x10, 0x28, flag}), true, {}, false).senseLength, 0);
        const ScsiReply top = SendScsi(*port, h, FlashCdb(0x18, 0xF000, 8), true, std::vector<uint8_t>(8), false);
        const ScsiReply low = SendScsi(*port, h, FlashCdb(0x18, 0x0010, 4), true, std::vector<uint8_t>(4), false);
        EXPECT_EQ(low.data, std::vector<uint8_t>(4, 0xFF));
        EXPECT_EQ(std::string(top.data.begin(), top.data.begin() + 7) == "VELINFO", flag == 0) << int(flag);
    }
}

TEST_F(EmuPort, RestartInvalidatesOldHandlesAndReturnsInTheOtherMode) {
    world.Cli({"add", "--revision", "7.77"});
    auto port = NewPort();
    const OsHandle flashHandle = OpenFirst(*port, kGuidVelUsbStorClass);
    // The restart ends the old flash-code handle (result 0). The new handle's INQUIRY reports "ROM
    // " in place of the revision.
    const OsHandle rom = RestartIntoRom(*port, flashHandle);
    EXPECT_EQ(SendScsi(*port, flashHandle, kInquiry, true, std::vector<uint8_t>(36), false).result, 0);
    ScsiReply r = SendScsi(*port, rom, kInquiry, true, std::vector<uint8_t>(36), false);
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(std::string(r.data.begin() + 32, r.data.end()), "ROM ");

    // Sub 0x29 with flag 1 restarts back into flash code. The ROM handle dies, one enumeration
    // misses the reader, and the next one finds it with its revision 7.77 again.
    ASSERT_EQ(SendScsi(*port, rom, Cdb({0xF0, 0x10, 0x29, 1}), true, {}, false).senseLength, 0);
    EXPECT_EQ(SendScsi(*port, rom, kInquiry, true, std::vector<uint8_t>(36), false).result, 0);
    EXPECT_EQ(OpenFirst(*port, kGuidVelUsbStorClass), kInvalidOsHandle);
    const OsHandle again = OpenFirst(*port, kGuidVelUsbStorClass);
    r = SendScsi(*port, again, kInquiry, true, std::vector<uint8_t>(36), false);
    EXPECT_EQ(std::string(r.data.begin() + 32, r.data.end()), "7.77");
}

TEST_F(EmuPort, ReturnAfterAndNeverReturnControlTheAbsence) {
    world.Cli({"add"});
    // With return-after 3, the reader is absent for exactly three enumerations of its own class
    // after the reset, and the fourth finds it.
    world.Cli({"fault", "0", "return-after", "3"});
    auto port = NewPort();
    OsHandle h = OpenFirst(*port, kGuidVelUsbStorClass);
    SendScsi(*port, h, kResetRom, true, {}, false);
    // Other classes do not count.
    for (int i = 0; i < 5; ++i) CountInterfaces(*port, kGuidDevInterfaceDisk);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(CountInterfaces(*port, kGuidVelUsbStorClass), 0u) << i;
    EXPECT_EQ(CountInterfaces(*port, kGuidVelUsbStorClass), 1u);

    // With never-return the reader stays absent however often its class is polled, until the fault
    // is cleared.
    world.Cli({"fault", "0", "never-return"});
    h = OpenFirst(*port, kGuidVelUsbStorClass);
    SendScsi(*port, h, Cdb({0xF0, 0x10, 0x29, 1}), true, {}, false);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(CountInterfaces(*port, kGuidVelUsbStorClass), 0u);
    world.Cli({"fault", "0", "clear"});
    EXPECT_EQ(CountInterfaces(*port, kGuidVelUsbStorClass), 1u);
}

TEST_F(EmuPort, SenseFaultDeliversReadDataButFailsTheRequestAndRefusesChanges) {
    world.Cli({"add"});
    // INQUIRY data still arrives, but with status 2 and 18 bytes of sense.
    world.Cli({"fault", "0", "sense", "2"});
    auto port = NewPort();
    const OsHandle h = OpenFirst(*port, kGuidVelUsbStorClass);
    ScsiReply r = SendScsi(*port, h, kInquiry, true, std::vector<uint8_t>(36), false);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.scsiStatus, 2);
    EXPECT_EQ(r.senseLength, 18);
    EXPECT_EQ(std::string(r.data.begin() + 8, r.data.begin() + 16), "BRENMOOR");
    // The reset is refused under the fault: the reader stays where it is.
    r = SendScsi(*port, h, kResetRom, true, {}, false);
    EXPECT_GT(r.senseLength, 0);
    // The third request is clean and still reports 1.00, so the refused reset did not move the
    // reader into ROM code.
    r = SendScsi(*port, h, kInquiry, true, std::vector<uint8_t>(36), false);
    EXPECT_EQ(r.senseLength, 0);
    EXPECT_EQ(std::string(r.data.begin() + 32, r.data.end()), "1.00");
}

TEST_F(EmuPort, ShortFaultMovesFewerBytesAndLeavesTheRestOfTheBufferAlone) {
    world.Cli({"add"});
    // Under the short fault, each form moves only 8 of the 16 requested bytes and the tail of the
    // buffer keeps 0xEE. The third request, after the two in the loop, moves all 16.
    world.Cli({"fault", "0", "short", "2"});
    auto port = NewPort();
    const OsHandle h = OpenFirst(*port, kGuidVelUsbStorClass);
    for (bool direct : {false, true}) {
        const ScsiReply r = SendScsi(*port, h, kReadStatus, true, std::vector<uint8_t>(16, 0xEE), direct);
        ASSERT_EQ(r.result, 1);
        EXPECT_EQ(r.senseLength, 0);
        EXPECT_EQ(r.transferred, 8u);
        EXPECT_EQ(r.data[15], 0xEE) << direct;
        EXPECT_NE(r.data[0], 0xEE) << direct;
    }
    EXPECT_EQ(SendScsi(*port, h, kReadStatus, true, std::vector<uint8_t>(16), false).transferred, 16u);
}

TEST_F(EmuPort, FailWriteHitsTheKthWriteOnly) {
    world.Cli({"add"});
    auto port = NewPort();
    OsHandle h = RestartIntoRom(*port, OpenFirst(*port, kGuidVelUsbStorClass));
    // The fault is set after the restart, so the two requests of the restart are not counted. Only
    // the second of the three 128-byte writes fails, with 18 bytes of sense.
    world.Cli({"fault", "0", "fail-write", "2"});
    const std::vector<uint8_t> data(128, 0x00);
    std::vector<uint8_t> senseLengths;
    for (int i = 0; i < 3; ++i)
        senseLengths.push_back(SendScsi(*port, h, FlashCdb(0x08, uint16_t(i * 128), 128), false, data, true).senseLength);
    EXPECT_EQ(senseLengths, (std::vector<uint8_t>{0, 18, 0}));
}

// The second port exists before the first one makes its changes.
TEST_F(EmuPort, StateIsSharedBetweenPortInstancesAndSurvivesThem) {
    world.Cli({"add"});
    auto first = NewPort();
    auto second = NewPort();
    OsHandle h = RestartIntoRom(*first, OpenFirst(*first, kGuidVelUsbStorClass));
    SendScsi(*first, h, Cdb({0xF0, 0x10, 0x28, 1}), true, {}, false);
    const std::vector<uint8_t> data = {'N', 'E', 'W', '!'};
    SendScsi(*first, h, FlashCdb(0x08, 0x10, 4), false, data, false);
    // Memory writes persist as well (the watchdog bit the tool clears).
    SendScsi(*first, h, Cdb({0xF0, 0x0E, 0xFE, 0x3A, 0, 1}), false, {0x00}, false);

    // The second instance, alive all along, sees the change.
    const OsHandle h2 = OpenFirst(*second, kGuidVelUsbStorClass);
    ASSERT_NE(h2, kInvalidOsHandle);
    // Reads back the four bytes written through the first port at 0x10.
    ScsiReply r = SendScsi(*second, h2, FlashCdb(0x18, 0x10, 4), true, std::vector<uint8_t>(4), false);
    EXPECT_EQ(r.data, data);
    first.reset();
    second.reset();

    auto third = NewPort();
    const OsHandle h3 = OpenFirst(*third, kGuidVelUsbStorClass);
    // Vendor sub 0x0D reads memory. 0xFE3A reads 0x00 through a brand-new port, so the earlier
    // memory write persisted.
    r = SendScsi(*third, h3, Cdb({0xF0, 0x0D, 0xFE, 0x3A, 0, 1}), true, std::vector<uint8_t>(1, 0xEE), false);
    EXPECT_EQ(r.data[0], 0x00);
    SendScsi(*third, h3, Cdb({0xF0, 0x10, 0x29, 1}), true, {}, false);
    // This enumeration uses up the one miss after the restart, so the OpenFirst below finds the
    // reader in flash code.
    CountInterfaces(*third, kGuidVelUsbStorClass);
    const OsHandle flash = OpenFirst(*third, kGuidVelUsbStorClass);
    r = SendScsi(*third, flash, kInquiry, true, std::vector<uint8_t>(36), false);
    // The bytes programmed at 0x10 are what INQUIRY reports as the revision.
    EXPECT_EQ(std::string(r.data.begin() + 32, r.data.end()), "NEW!") << "INQUIRY reads the flashed revision";
}

TEST_F(EmuPort, PhyRegisterReadThroughMemoryBlocksWithSixteenByteDataPhases) {
    world.Cli({"add"});
    auto port = NewPort();
    const OsHandle h = OpenFirst(*port, kGuidVelUsbStorClass);
    // Writes one byte to 0xFE00|low with sub 0x0E. The block asks for one byte although the data
    // phase carries 16.
    auto writeMem = [&](uint8_t low, uint8_t value) {
        std::vector<uint8_t> data(16, 0);
        data[0] = value;
        return SendScsi(*port, h, Cdb({0xF0, 0x0E, 0xFE, low, 0, 1}), false, data, false).senseLength == 0;
    };
    const uint8_t reg = 0x3C;
    // The same latch protocol as the model: a read command 0x07, then the high and low nibbles of
    // register 0x3C, each followed by strobes 0, 0, 1 at 0xFE42.
    for (uint8_t value : {uint8_t(0x07), uint8_t(reg & 0xF0), uint8_t(reg & 0x0F)}) {
        ASSERT_TRUE(writeMem(0x40, value));
        for (uint8_t strobe : {0, 0, 1}) ASSERT_TRUE(writeMem(0x42, strobe));
    }
    const ScsiReply r = SendScsi(*port, h, Cdb({0xF0, 0x0D, 0xFE, 0x36, 0, 1}), true, std::vector<uint8_t>(16, 0xEE), false);
    ASSERT_EQ(r.senseLength, 0);
    EXPECT_EQ(r.transferred, 1u) << "the count in the block, not the data phase, says how much is read";
    // 0x3C ^ 0x5A = 0x66, the register's value before any write.
    EXPECT_EQ(r.data[0], reg ^ 0x5A);
    EXPECT_EQ(r.data[1], 0xEE);
}

TEST_F(EmuPort, CardInTheLun0SlotKeepsItsBlocksAndOtherLunsAreEmpty) {
    world.Cli({"add"});
    std::vector<uint8_t> blocks(1024);
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = uint8_t(i ^ (i >> 8));
    {
        auto port = NewPort();
        const OsHandle h = OpenFirst(*port, kGuidVelUsbStorClass);
        // READ CAPACITY(10) reports last block 0x7FF (2047) and a block length of 0x200 (512), so
        // the card has 2048 blocks.
        const ScsiReply cap = SendScsi(*port, h, Cdb({0x25}), true, std::vector<uint8_t>(8), false);
        EXPECT_EQ(cap.data, (std::vector<uint8_t>{0, 0, 0x07, 0xFF, 0, 0, 0x02, 0}));
        // WRITE(10) at LBA 5 for 2 blocks, 1024 bytes in all.
        EXPECT_EQ(SendScsi(*port, h, Cdb({0x2A, 0, 0, 0, 0, 5, 0, 0, 2}), false, blocks, true).senseLength, 0);
        EXPECT_GT(SendScsi(*port, h, Cdb({0x00}), false, {}, false, 1).senseLength, 0) << "no card on LUN 1";
        // READ(10) at LBA 0x800 = 2048, one block past the last.
        EXPECT_GT(SendScsi(*port, h, Cdb({0x28, 0, 0, 0, 0x08, 0, 0, 0, 1}), true, std::vector<uint8_t>(512), false)
                      .senseLength,
                  0)
            << "past the last block";
    }
    // A fresh port, after the one above is destroyed, still sees the written blocks.
    auto port = NewPort();
    const OsHandle h = OpenFirst(*port, kGuidVelUsbStorClass);
    EXPECT_EQ(SendScsi(*port, h, Cdb({0x28, 0, 0, 0, 0, 5, 0, 0, 2}), true, std::vector<uint8_t>(1024), true).data,
              blocks);
    // The Pp read reaches the same card.
    const ScsiReply pp =
        SendScsi(*port, h, Cdb({0xF0, 0x10, 0x1A, 0, 0, 0, 0, 6, 0, 0, 1}), true, std::vector<uint8_t>(512), true);
    EXPECT_EQ(pp.data, std::vector<uint8_t>(blocks.begin() + 512, blocks.end()));
}

TEST_F(EmuPort, TraceHasOneLinePerRequestInTheAgreedFormat) {
    world.Cli({"add"});
    auto port = NewPort();
    const OsHandle h = OpenFirst(*port, kGuidVelUsbStorClass);
    SendScsi(*port, h, kInquiry, true, std::vector<uint8_t>(36), false);
    SendScsi(*port, h, FlashCdb(0x08, 0, 128), false, std::vector<uint8_t>(128), true, 2);
    uint8_t pid[4] = {};
    port->DeviceControl(h, kIoctlDmGetPid, nullptr, 0, pid, sizeof pid, nullptr);
    const std::vector<std::string> lines = world.TraceLines();
    // Each request gives exactly one line, the ioctl included, so three requests give three lines.
    ASSERT_EQ(lines.size(), 3u);
    const std::regex format(
        R"(^dev=\d+ code=0x[0-9A-F]+ form=(buffered|direct|ioctl) cdb=([0-9A-F]{32}|-) dir=(in|out|-) len=\d+ lun=\d+ ok=[01]( .*)?$)");
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, format)) << line;
    // The CDB is hex-encoded and padded to 16 bytes. Code 0x4D004 marks the buffered form and
    // 0x4D014 the direct form.
    EXPECT_EQ(lines[0].substr(0, lines[0].find(" ok=")),
              "dev=0 code=0x4D004 form=buffered cdb=12000000240000000000000000000000 dir=in len=36 lun=0");
    EXPECT_NE(lines[0].find(" ok=1"), std::string::npos);
    EXPECT_EQ(lines[1].substr(0, lines[1].find(" ok=")),
              "dev=0 code=0x4D014 form=direct cdb=F0100800000000800000000000000000 dir=out len=128 lun=2");
    // Flash code refuses this flash write, so the line records ok=0.
    EXPECT_NE(lines[1].find(" ok=0"), std::string::npos) << "flash write in flash code is refused";
    EXPECT_EQ(lines[2], "dev=0 code=0x2D2118 form=ioctl cdb=- dir=- len=0 lun=0 ok=1");
}

TEST_F(EmuPort, RequestsOnTheReadersUsbDeviceNodeFailAndAreTraced) {
    world.Cli({"add"});
    auto port = NewPort();
    // The reader's USB device node can be opened, but every request on it fails, and each failure
    // is still traced.
    const OsHandle usb = OpenFirst(*port, kGuidDevInterfaceUsbDevice);
    ASSERT_NE(usb, kInvalidOsHandle);
    EXPECT_EQ(SendScsi(*port, usb, kInquiry, true, std::vector<uint8_t>(36), false).result, 0);
    uint8_t pid[2];
    EXPECT_EQ(port->DeviceControl(usb, kIoctlDmGetPid, nullptr, 0, pid, 2, nullptr), 0);
    const std::vector<std::string> lines = world.TraceLines();
    ASSERT_EQ(lines.size(), 2u);
    // rfind with position 0 equal to 0 checks only that the line starts with this text.
    EXPECT_EQ(lines[0].rfind("dev=0 code=0x4D004 form=buffered cdb=12000000240000000000000000000000 dir=in len=36 lun=0 ok=0", 0), 0u)
        << lines[0];
    EXPECT_EQ(lines[1].rfind("dev=0 code=0x2D2118 form=ioctl cdb=- dir=- len=0 lun=0 ok=0", 0), 0u) << lines[1];
}

TEST_F(EmuPort, UnopenableReaderIsEnumeratedButCannotBeOpened) {
    world.Cli({"add"});
    world.Cli({"fault", "0", "unopenable"});
    auto port = NewPort();
    // The unopenable fault leaves the reader listed but makes every open fail.
    EXPECT_EQ(CountInterfaces(*port, kGuidVelUsbStorClass), 1u);
    EXPECT_EQ(OpenFirst(*port, kGuidVelUsbStorClass), kInvalidOsHandle);
}

TEST_F(EmuPort, DamagedStateShowsNoDevices) {
    world.Cli({"add"});
    // A damaged state file gives an empty device list rather than an error.
    WriteFileText(world.Path() / "emulator-state.txt", "garbage\n");
    auto port = NewPort();
    EXPECT_EQ(CountInterfaces(*port, kGuidVelUsbStorClass), 0u);
}

}  // namespace
}  // namespace emutest
}  // namespace ordwen
