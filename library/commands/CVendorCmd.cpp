// The vendor commands under operation code 0xF0, and the PHY-register read
// built from internal-memory writes and reads.

#include "../device/CVendorCmd.h"

#include "CommandBlock.h"

namespace ordwen {

namespace {

// Sub-commands of the F0 10 group (byte 2).
constexpr uint8_t kApPpStatus = 0x10;
// Each value becomes byte 2 of an F0 10 block built by ApCommand.
constexpr uint8_t kApClrOcStatus = 0x20;
constexpr uint8_t kApBlink = 0x22;
constexpr uint8_t kApPpRead10 = 0x1A;
constexpr uint8_t kApPpWrite10 = 0x0A;
constexpr uint8_t kApWriteFlash = 0x08;
constexpr uint8_t kApReadFlash = 0x18;
constexpr uint8_t kApEraseFlash = 0x28;
constexpr uint8_t kApRst2FlashCode = 0x29;
constexpr uint8_t kApReadIMem = 0x19;
constexpr uint8_t kApReadPcieHostReg = 0x1D;
constexpr uint8_t kApWritePcieHostReg = 0x0D;
constexpr uint8_t kApReadClkReg = 0x15;
constexpr uint8_t kApWriteClkReg = 0x05;
// Byte 3 of the clock-register commands selects the clock register bank.
constexpr uint8_t kClkRegBank = 0x01;

// These are the fixed data-phase sizes for one host register and one clock register.
constexpr uint32_t kPcieHostRegLength = 4;
constexpr uint32_t kClkRegLength = 1;

// The PHY register file sits behind three bytes of internal memory: a
// command/register port, a strobe and the result.
constexpr uint32_t kPhyCommandPort = 0xFE40;
constexpr uint32_t kPhyStrobe = 0xFE42;
constexpr uint32_t kPhyResult = 0xFE36;
// The read command goes to the port first, then the register number in two parts. The high nibble
// is kept in place rather than shifted, so register 0x5A sends 0x07, then 0x50, then 0x0A.
constexpr uint8_t kPhyReadCommand = 0x07;
constexpr uint8_t kPhyHighNibble = 0xF0;
constexpr uint8_t kPhyLowNibble = 0x0F;
// Every memory access of the sequence moves one byte with a 16-byte data phase.
constexpr uint32_t kPhyAccessCount = 1;
// Each access asks for one byte but carries a 16-byte buffer, of which only byte 0 is meaningful.
constexpr uint32_t kPhyDataLength = 16;

// F0 10 group block with the sub-command in byte 2.
CommandBlock ApCommand(uint8_t subCommand) { return CommandBlock(kOpVendor, kVendorApGroup, subCommand); }

// F0 0D / F0 0E: 16-bit address in bytes 2-3, 16-bit count in 4-5.
CommandBlock MemCommand(uint8_t subCode, uint32_t address, uint32_t count) {
    // Only the low 16 bits of address and count are kept. For example, address 0xFE40 with count 1
    // fills bytes 2-5 with FE 40 00 01.
    CommandBlock cdb(kOpVendor, subCode);
    cdb.Be16(2, address & kWordMask).Be16(4, count & kWordMask);
    return cdb;
}

// Pp READ(10)/WRITE(10) and flash blocks: byte 3 stays zero.
CommandBlock PpCommand(uint8_t subCommand, uint32_t blockAddress, uint32_t blockCount) {
    // The block address fills bytes 4-7 and the count's low 16 bits fill bytes 9-10, leaving byte
    // 8 zero. For example, block 0x12345 with count 8 gives 00 01 23 45 at bytes 4-7 and 00 08 at
    // bytes 9-10.
    CommandBlock cdb = ApCommand(subCommand);
    cdb.Be32(4, blockAddress).Be16(9, blockCount & kWordMask);
    return cdb;
}

// Address and count keep only their low 16 bits, so address 0x12345 goes out as 23 45 at bytes
// 4-5.
CommandBlock FlashCommand(uint8_t subCommand, uint32_t address, uint32_t count) {
    CommandBlock cdb = ApCommand(subCommand);
    cdb.Be16(4, address & kWordMask).Be16(6, count & kWordMask);
    return cdb;
}

}  // namespace

// Twelve memory writes run in order, followed by one read. The first access that returns 0 ends
// the call with 0 and leaves *value untouched. Success returns 1 rather than ReadMem's own result.
// Only the low byte of reg is used.
int32_t CVendorCmd::ReadPhyReg(uint32_t reg, uint8_t* value) {
    const uint8_t regByte = static_cast<uint8_t>(reg & kLowByteMask);
    // Each value written to the command port is latched by strobing 0, 0, 1.
    struct Write {
        uint32_t address;
        uint8_t value;
    };
    const Write sequence[] = {
        {kPhyCommandPort, kPhyReadCommand},
        {kPhyStrobe, 0}, {kPhyStrobe, 0}, {kPhyStrobe, 1},
        {kPhyCommandPort, static_cast<uint8_t>(regByte & kPhyHighNibble)},
        {kPhyStrobe, 0}, {kPhyStrobe, 0}, {kPhyStrobe, 1},
        {kPhyCommandPort, static_cast<uint8_t>(regByte & kPhyLowNibble)},
        {kPhyStrobe, 0}, {kPhyStrobe, 0}, {kPhyStrobe, 1},
    };
    for (const Write& step : sequence) {
        // Byte 0 carries the step's value and the other fifteen bytes are zero.
        uint8_t data[kPhyDataLength] = {step.value};
        if (WriteMem(step.address, kPhyAccessCount, data, kPhyDataLength) == 0) {
            return 0;
        }
    }
    uint8_t result[kPhyDataLength] = {};
    if (ReadMem(kPhyResult, kPhyAccessCount, result, kPhyDataLength) == 0) {
        return 0;
    }
    // A null value still runs the whole sequence and returns 1.
    if (value != nullptr) {
        *value = result[0];
    }
    return 1;
}

// These three send only the operation and sub-code, with a data-in phase into the caller's buffer.
int32_t CVendorCmd::ResetRom(uint8_t* buffer, uint32_t length) {
    const CommandBlock cdb(kOpVendor, kVendorResetRom);
    return SendCdb(cdb.Bytes(), kScsiDataIn, buffer, length);
}

int32_t CVendorCmd::SwReset(uint8_t* buffer, uint32_t length) {
    const CommandBlock cdb(kOpVendor, kVendorSwReset);
    return SendCdb(cdb.Bytes(), kScsiDataIn, buffer, length);
}

int32_t CVendorCmd::ReadStatus(uint8_t* buffer, uint32_t length) {
    const CommandBlock cdb(kOpVendor, kVendorReadStatus);
    return SendCdb(cdb.Bytes(), kScsiDataIn, buffer, length);
}

// ReadMem and WriteMem differ only in sub-code and direction.
int32_t CVendorCmd::ReadMem(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t length) {
    const CommandBlock cdb = MemCommand(kVendorReadMem, address, count);
    return SendCdb(cdb.Bytes(), kScsiDataIn, buffer, length);
}

int32_t CVendorCmd::WriteMem(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t length) {
    const CommandBlock cdb = MemCommand(kVendorWriteMem, address, count);
    return SendCdb(cdb.Bytes(), kScsiDataOut, buffer, length);
}

int32_t CVendorCmd::PpStatus(uint8_t* buffer, uint32_t length) {
    const CommandBlock cdb = ApCommand(kApPpStatus);
    return SendCdb(cdb.Bytes(), kScsiDataIn, buffer, length);
}

// This has no data buffer; the block alone goes through PassThrough.
int32_t CVendorCmd::ClrOcStatus() {
    const CommandBlock cdb = ApCommand(kApClrOcStatus);
    return PassThrough(cdb.Bytes(), kScsiDataIn, nullptr, 0);
}

// The flag's low byte goes in byte 3 and the value in bytes 4-7, most significant first. For
// example, 500 (0x1F4) gives 00 00 01 F4.
int32_t CVendorCmd::Blink(uint32_t flag, uint32_t value) {
    CommandBlock cdb = ApCommand(kApBlink);
    cdb.Byte(3, flag & kLowByteMask).Be32(4, value);
    return PassThrough(cdb.Bytes(), kScsiDataIn, nullptr, 0);
}

int32_t CVendorCmd::PpRead10(uint32_t blockAddress, uint32_t blockCount, uint8_t* buffer, uint32_t length) {
    const CommandBlock cdb = PpCommand(kApPpRead10, blockAddress, blockCount);
    return SendCdb(cdb.Bytes(), kScsiDataIn, buffer, length);
}

int32_t CVendorCmd::PpWrite10(uint32_t blockAddress, uint32_t blockCount, uint8_t* buffer, uint32_t length) {
    const CommandBlock cdb = PpCommand(kApPpWrite10, blockAddress, blockCount);
    return SendCdb(cdb.Bytes(), kScsiDataOut, buffer, length);
}

int32_t CVendorCmd::WriteFlash(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t length) {
    const CommandBlock cdb = FlashCommand(kApWriteFlash, address, count);
    return SendCdb(cdb.Bytes(), kScsiDataOut, buffer, length);
}

int32_t CVendorCmd::ReadFlash(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t length) {
    const CommandBlock cdb = FlashCommand(kApReadFlash, address, count);
    return SendCdb(cdb.Bytes(), kScsiDataIn, buffer, length);
}

// The low byte of the flag goes in byte 3, and no data follows.
int32_t CVendorCmd::EraseFlash(uint32_t flag) {
    CommandBlock cdb = ApCommand(kApEraseFlash);
    cdb.Byte(3, flag & kLowByteMask);
    return PassThrough(cdb.Bytes(), kScsiDataIn, nullptr, 0);
}

int32_t CVendorCmd::Rst2FlashCode(uint32_t flag) {
    CommandBlock cdb = ApCommand(kApRst2FlashCode);
    cdb.Byte(3, flag & kLowByteMask);
    return PassThrough(cdb.Bytes(), kScsiDataIn, nullptr, 0);
}

// The low bytes of x and y go in bytes 4 and 5.
int32_t CVendorCmd::ReadIMem(uint32_t x, uint32_t y, uint8_t* buffer, uint32_t length) {
    CommandBlock cdb = ApCommand(kApReadIMem);
    cdb.Byte(4, x & kLowByteMask).Byte(5, y & kLowByteMask);
    return SendCdb(cdb.Bytes(), kScsiDataIn, buffer, length);
}

// Exactly four bytes are read into buffer, so buffer must hold at least four.
int32_t CVendorCmd::ReadPcieHostReg(uint32_t reg, uint8_t* buffer) {
    CommandBlock cdb = ApCommand(kApReadPcieHostReg);
    cdb.Byte(4, reg & kLowByteMask);
    return PassThrough(cdb.Bytes(), kScsiDataIn, buffer, kPcieHostRegLength);
}

int32_t CVendorCmd::WritePcieHostReg(uint32_t reg, uint32_t value) {
    CommandBlock cdb = ApCommand(kApWritePcieHostReg);
    cdb.Byte(4, reg & kLowByteMask);
    // The register value goes least significant byte first, unlike the block.
    uint8_t data[kPcieHostRegLength] = {
        static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    // For example, 0x12345678 goes out as 78 56 34 12.
    return PassThrough(cdb.Bytes(), kScsiDataOut, data, kPcieHostRegLength);
}

// Byte 3 selects the bank and byte 4 the register. One byte is read into *value, so value must
// point to at least one byte.
int32_t CVendorCmd::ReadClkReg(uint32_t reg, uint8_t* value) {
    CommandBlock cdb = ApCommand(kApReadClkReg);
    cdb.Byte(3, kClkRegBank).Byte(4, reg & kLowByteMask);
    return PassThrough(cdb.Bytes(), kScsiDataIn, value, kClkRegLength);
}

// The value's low byte travels in byte 5 of the block itself, so there is no data phase even
// though the direction is data-in.
int32_t CVendorCmd::WriteClkReg(uint32_t reg, uint32_t value) {
    CommandBlock cdb = ApCommand(kApWriteClkReg);
    cdb.Byte(3, kClkRegBank).Byte(4, reg & kLowByteMask).Byte(5, value & kLowByteMask);
    return PassThrough(cdb.Bytes(), kScsiDataIn, nullptr, 0);
}

}  // namespace ordwen
