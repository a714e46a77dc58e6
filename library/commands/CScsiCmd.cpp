// The standard SCSI commands, the caller-built command block and the LUN.

#include "../device/CScsiCmd.h"

#include "CommandBlock.h"

namespace ordwen {

namespace {

// INQUIRY always asks for the standard 36 bytes, whatever the data phase.
constexpr uint8_t kInquiryAllocationLength = 36;

// READ(10)/WRITE(10): 32-bit block address in bytes 2-5, 16-bit count in 7-8.
CommandBlock BlockCommand(uint8_t operation, uint32_t blockAddress, uint32_t blockCount) {
    CommandBlock cdb(operation);
    cdb.Be32(2, blockAddress).Be16(7, blockCount & kWordMask);
    return cdb;
}

}  // namespace

int32_t CScsiCmd::TestUnityReady() {
    const CommandBlock cdb(kOpTestUnitReady);
    return PassThrough(cdb.Bytes(), kScsiDataOut, nullptr, 0);
}

int32_t CScsiCmd::Inquiry(uint8_t* buffer, uint32_t length) {
    CommandBlock cdb(kOpInquiry);
    cdb.Byte(4, kInquiryAllocationLength);
    return SendCdb(cdb.Bytes(), kScsiDataIn, buffer, length);
}

int32_t CScsiCmd::ReadCapacity(uint8_t* buffer, uint32_t length) {
    const CommandBlock cdb(kOpReadCapacity10);
    return SendCdb(cdb.Bytes(), kScsiDataIn, buffer, length);
}

int32_t CScsiCmd::Write10(uint32_t blockAddress, uint32_t blockCount, uint8_t* buffer, uint32_t length) {
    const CommandBlock cdb = BlockCommand(kOpWrite10, blockAddress, blockCount);
    return SendCdb(cdb.Bytes(), kScsiDataOut, buffer, length);
}

int32_t CScsiCmd::Read10(uint32_t blockAddress, uint32_t blockCount, uint8_t* buffer, uint32_t length) {
    const CommandBlock cdb = BlockCommand(kOpRead10, blockAddress, blockCount);
    return SendCdb(cdb.Bytes(), kScsiDataIn, buffer, length);
}

int32_t CScsiCmd::VendorCmd(const uint8_t* cdb, uint32_t dataIn, uint8_t* buffer, uint32_t length) {
    // The direction travels as one 32-bit argument slot of which only the
    // low byte is the flag.
    const uint8_t direction = (dataIn & kLowByteMask) != 0 ? kScsiDataIn : kScsiDataOut;
    return SendCdb(cdb, direction, buffer, length);
}

void CScsiCmd::SetScsiOpLun(uint32_t lunValue) { lun = static_cast<uint8_t>(lunValue); }

uint8_t CScsiCmd::GetScsiOpLun() { return lun; }

}  // namespace ordwen
