// The reader's SCSI target: standard commands, the vendor blocks under 0xF0
// and the memory-card slot blocks.
#include <algorithm>
#include <cstring>

#include "CEmuReader.h"
#include "EmuBytes.h"

namespace ordwen {
namespace emu {

namespace {
// Sub-operation codes of the group block, read from cdb[2] by GroupCommand; IsMutating lists the
// ones that change the reader's state.
constexpr uint8_t kGroupPpStatus = 0x10;
constexpr uint8_t kGroupClearOverCurrent = 0x20;
constexpr uint8_t kGroupBlink = 0x22;
constexpr uint8_t kGroupPpRead10 = 0x1A;
constexpr uint8_t kGroupPpWrite10 = 0x0A;
constexpr uint8_t kGroupWriteFlash = 0x08;
constexpr uint8_t kGroupReadFlash = 0x18;
constexpr uint8_t kGroupEraseFlash = 0x28;
constexpr uint8_t kGroupRst2FlashCode = 0x29;
constexpr uint8_t kGroupReadIMem = 0x19;
constexpr uint8_t kGroupReadPcieHostReg = 0x1D;
constexpr uint8_t kGroupWritePcieHostReg = 0x0D;
constexpr uint8_t kGroupReadClkReg = 0x15;
constexpr uint8_t kGroupWriteClkReg = 0x05;
// The only bank value that the clock-register read and write accept in the argument byte; any
// other value gets invalid field in CDB.
constexpr uint8_t kClockRegisterBank = 0x01;

// PCIe host registers hold 32-bit values, moved as four data bytes, least significant first.
constexpr uint32_t kRegisterBytes = 4;
// Positions in the reader-status reply: byte 0 is 1 in ROM code and 0 in flash code, byte 1 is 1
// when the memory-card slot holds a card.
constexpr uint32_t kStatusModeByte = 0;
constexpr uint32_t kStatusCardByte = 1;
// The blink block copies five CDB bytes from the argument field on (cdb[3] to cdb[7]), so that
// command needs a CDB of at least eight bytes.
constexpr uint32_t kBlinkBytes = 5;

// Field positions in the vendor blocks: F0 0D/0E A1 A0 C1 C0 for memory;
// F0 10 xx F|00 A1 A0 C1 C0 (or R, X Y, V) for the group; F0 1B xx K A1 A0 N1 N0
// for the memory-card slot. The group's argument byte doubles as flag,
// register bank or card command byte.
constexpr size_t kMemAddressField = 2;
constexpr size_t kMemCountField = 4;
constexpr size_t kGroupArgumentField = 3;
constexpr size_t kGroupAddressField = 4;
constexpr size_t kGroupCountField = 6;
// Register and address share byte 4, and the clock write takes its value from byte 5 with no data
// phase: F0 10 05 01 R V stores V in clock register R.
constexpr size_t kGroupRegisterField = 4;
constexpr size_t kGroupValueField = 5;
constexpr size_t kPpBlockField = 2;  // where the READ(10)-shaped part of a Pp block starts

// A data phase that runs against the command's direction.
bool WrongDirection(bool commandIsIn, bool dataIn, uint32_t length) { return length > 0 && dataIn != commandIsIn; }

// Only CardResult::Ok reports a transfer count; every other result becomes a check condition, and
// any result without its own case becomes invalid field in CDB.
ScsiOutcome FromCard(CardResult r, uint32_t transferred) {
    switch (r) {
    case CardResult::Ok: return ScsiGood(transferred);
    case CardResult::NoCard: return ScsiCheck(kSenseNotReady, kAscMediumNotPresent);
    case CardResult::BadRange: return ScsiCheck(kSenseIllegalRequest, kAscLbaOutOfRange);
    case CardResult::Refused: return ScsiCheck(kSenseDataProtect, kAscWriteProtected);
    default: return ScsiCheck(kSenseIllegalRequest, kAscInvalidFieldInCdb);
    }
}
}  // namespace

// ExecuteCdb asks this only while a sense fault is pending, to decide whether to refuse the
// command before it runs. Reads, status queries and the smart-card slot block count as
// non-mutating, so they still run under an injected sense.
bool CEmuReader::IsMutating(const uint8_t* cdb) {
    if (cdb[0] == kOpWrite10) return true;
    if (cdb[0] != kOpVendor) return false;
    switch (cdb[1]) {
    case kVendorResetRom: case kVendorSwReset: case kVendorWriteMem: case kVendorMemoryCardSlot:
        return true;
    case kVendorApGroup:
        switch (cdb[2]) {
        case kGroupWriteFlash: case kGroupPpWrite10: case kGroupEraseFlash: case kGroupRst2FlashCode:
        case kGroupClearOverCurrent: case kGroupBlink: case kGroupWritePcieHostReg: case kGroupWriteClkReg:
            return true;
        default:
            return false;
        }
    default:
        return false;
    }
}

// The LUN check comes before the fault counters, so a request for a LUN out of range uses up no
// sense or short-transfer fault.
ScsiOutcome CEmuReader::ExecuteCdb(const uint8_t* cdb, uint8_t lun, bool dataIn, uint8_t* data, uint32_t length) {
    if (lun >= kLunCount) return ScsiCheck(kSenseIllegalRequest, kAscLunNotSupported);
    // Sampled before the decrement: with senseCount 2, the next two accepted commands end with a
    // check condition and the third runs normally.
    const bool injectSense = faults_.senseCount > 0;
    if (injectSense) {
        --faults_.senseCount;
        // A command that would change the reader is refused outright; a read
        // still delivers its data before the check condition.
        if (IsMutating(cdb)) return ScsiCheck(kSenseUnitAttention, kAscPowerOnReset);
    }
    // A read still runs here under an injected sense, so its data and transferred count reach the
    // caller even though the outcome is then turned into a check condition.
    ScsiOutcome outcome = Dispatch(cdb, lun, dataIn, data, length);
    // Replaces whatever Dispatch returned, including its own check condition, with a unit
    // attention / power-on reset sense.
    if (injectSense) {
        outcome.checkCondition = true;
        outcome.senseKey = kSenseUnitAttention;
        outcome.asc = kAscPowerOnReset;
        outcome.ascq = 0;
    } else if (dataIn && faults_.shortCount > 0 && outcome.transferred > 0 && !outcome.checkCondition) {
        --faults_.shortCount;
        // Halving rounds down: 512 bytes become 256, and a 1-byte transfer becomes 0 but still
        // uses up one short fault.
        outcome.transferred /= 2;
    }
    return outcome;
}

// Routes by operation byte: INQUIRY is answered here, medium commands go to MediumCommand and
// vendor blocks to VendorCommand; any other opcode gets invalid opcode.
ScsiOutcome CEmuReader::Dispatch(const uint8_t* cdb, uint8_t lun, bool dataIn, uint8_t* data, uint32_t length) {
    switch (cdb[0]) {
    case kOpInquiry: {
        if (WrongDirection(true, dataIn, length)) return ScsiCheck(kSenseIllegalRequest, kAscInvalidFieldInCdb);
        uint8_t inquiry[kInquiryLength];
        FillInquiry(inquiry, kInquiryByte1, kInquiryByte5, kInquiryVendor, kInquiryProduct,
                    InquiryRevision().c_str());
        // The reply is cut to the smaller of the CDB's allocation byte and kInquiryLength before
        // ScsiDataIn receives the caller's buffer and length.
        return ScsiDataIn(inquiry, std::min<uint32_t>(cdb[kInquiryAllocationByte], kInquiryLength), data, length);
    }
    case kOpTestUnitReady:
    case kOpReadCapacity10:
    case kOpRead10:
    case kOpWrite10:
        return MediumCommand(cdb, lun, dataIn, data, length);
    case kOpVendor:
        return VendorCommand(cdb, lun, dataIn, data, length);
    default:
        return ScsiCheck(kSenseIllegalRequest, kAscInvalidOpcode);
    }
}

// Commands on the card in a slot. Only LUN 0 holds a card, and only the flash
// code serves the slots.
ScsiOutcome CEmuReader::MediumCommand(const uint8_t* cdb, uint8_t lun, bool dataIn, uint8_t* data,
                                      uint32_t length) {
    // Both a LUN other than 0 and a reader in ROM code look like a slot with no card (not ready),
    // not like an illegal request.
    if (lun != 0 || mode_ == Mode::Rom) return ScsiCheck(kSenseNotReady, kAscMediumNotPresent);
    // READ(10)/WRITE(10) and the Pp blocks share the layout from the operation byte on.
    const bool pp = cdb[0] == kOpVendor;
    // For a Pp block the READ(10)-shaped part begins at cdb[2], so block[0] is the group sub-code,
    // and the LBA and count sit two bytes further in than in a plain READ(10).
    const uint8_t* block = pp ? cdb + kPpBlockField : cdb;
    // Any Pp sub-code other than kGroupPpRead10 is treated as a write. A Pp block never maps to
    // TEST UNIT READY or READ CAPACITY.
    const uint8_t op = pp ? (block[0] == kGroupPpRead10 ? kOpRead10 : kOpWrite10) : cdb[0];
    switch (op) {
    case kOpTestUnitReady:
        return ScsiGood();
    case kOpReadCapacity10: {
        if (WrongDirection(true, dataIn, length)) return ScsiCheck(kSenseIllegalRequest, kAscInvalidFieldInCdb);
        uint8_t capacity[kCapacityLength];
        FillCapacity(capacity, kMediumBlocks, kMediumBlockSize);
        return ScsiDataIn(capacity, kCapacityLength, data, length);
    }
    default: {
        const bool read = op == kOpRead10;
        if (WrongDirection(read, dataIn, length)) return ScsiCheck(kSenseIllegalRequest, kAscInvalidFieldInCdb);
        // READ(10) layout: big-endian LBA in bytes 2 to 5, big-endian block count in bytes 7 and
        // 8.
        const uint32_t lba = Be32(block + 2);
        const uint32_t blocks = Be16(block + 7);
        // Testing lba first keeps kMediumBlocks - lba from wrapping. With lba = kMediumBlocks - 2,
        // a count of 3 is rejected; lba = kMediumBlocks with count 0 passes and moves nothing.
        if (lba > kMediumBlocks || blocks > kMediumBlocks - lba) return ScsiCheck(kSenseIllegalRequest, kAscLbaOutOfRange);
        // The caller's buffer can cut the transfer short of the blocks asked for, and the loop
        // then handles a partial last block.
        const uint32_t bytes = std::min(length, blocks * kMediumBlockSize);
        // Example with 512-byte blocks, lba 10 and bytes 700: block 10 gets 512 bytes and block 11
        // gets the remaining 188.
        for (uint32_t done = 0; done < bytes; done += kMediumBlockSize) {
            const uint32_t n = std::min(kMediumBlockSize, bytes - done);
            const uint32_t at = lba + done / kMediumBlockSize;
            if (read) {
                // The medium is stored sparsely, one map entry per block ever written, and a block
                // never written reads as zeros.
                auto it = medium_.find(at);
                if (it == medium_.end()) std::memset(data + done, 0, n);
                else std::memcpy(data + done, it->second.data(), n);
            } else {
                // map::operator[] creates a missing block zero-filled, so a partial write to a new
                // block leaves its tail zero, while a partial write to an existing block keeps its
                // old tail.
                auto& stored = medium_[at];
                std::memcpy(stored.data(), data + done, n);
                // Tells the world's next save that the medium blocks must be written out.
                mediumDirty_ = true;
            }
        }
        // Reports the bytes actually moved, which can be fewer than blocks times the block size.
        return ScsiGood(bytes);
    }
    }
}

ScsiOutcome CEmuReader::VendorCommand(const uint8_t* cdb, uint8_t lun, bool dataIn, uint8_t* data,
                                      uint32_t length) {
    // Vendor blocks are told apart by cdb[1]; unknown values get invalid opcode.
    switch (cdb[1]) {
    case kVendorResetRom:
        // The fault is checked before Restart, so a failed reset leaves the reader in its current
        // mode.
        if (faults_.failReset) return ScsiCheck(kSenseHardwareError, kAscInternalTargetFailure);
        Restart(Mode::Rom);
        return ScsiGood();
    case kVendorSwReset:
        // The soft reset only powers the memory model up again and leaves the mode unchanged.
        memory_.PowerUp();
        return ScsiGood();
    case kVendorReadStatus: {
        if (WrongDirection(true, dataIn, length)) return ScsiCheck(kSenseIllegalRequest, kAscInvalidFieldInCdb);
        uint8_t status[kStatusLength] = {};
        status[kStatusModeByte] = mode_ == Mode::Rom ? 1 : 0;
        status[kStatusCardByte] = card_.Present() ? 1 : 0;
        // Only scsi-route readers set this bit, so the status shows which route the reader is on.
        if (route_ == Route::Scsi) status[kStatusScsiDownByte] |= kStatusScsiDownBit;
        return ScsiDataIn(status, kStatusLength, data, length);
    }
    case kVendorReadMem:
    case kVendorWriteMem: {
        const bool read = cdb[1] == kVendorReadMem;
        if (WrongDirection(read, dataIn, length)) return ScsiCheck(kSenseIllegalRequest, kAscInvalidFieldInCdb);
        const uint32_t address = Be16(cdb + kMemAddressField);
        // Address and count are 16-bit big-endian values, and the buffer length can shorten the
        // count. A count of 0 succeeds and moves nothing.
        const uint32_t n = std::min(Be16(cdb + kMemCountField), length);
        // The whole range must fit: with address kMemorySize - 1 and count 2 the request is
        // rejected and nothing is read or written.
        if (address + n > kMemorySize) return ScsiCheck(kSenseIllegalRequest, kAscInvalidFieldInCdb);
        for (uint32_t i = 0; i < n; ++i) {
            const uint16_t a = static_cast<uint16_t>(address + i);
            if (read) data[i] = memory_.Read(a);
            else memory_.Write(a, data[i]);
        }
        return ScsiGood(n);
    }
    case kVendorApGroup:
        return GroupCommand(cdb, lun, dataIn, data, length);
    case kVendorSmartCardSlot:
    case kVendorMemoryCardSlot:
        // Unlike MediumCommand, the slot blocks answer a wrong LUN or ROM code with an illegal
        // request, not with medium not present.
        if (lun != 0) return ScsiCheck(kSenseIllegalRequest, kAscLunNotSupported);
        if (mode_ == Mode::Rom) return ScsiCheck(kSenseIllegalRequest, kAscInvalidOpcode);
        return CardCommand(cdb, dataIn, data, length);
    default:
        return ScsiCheck(kSenseIllegalRequest, kAscInvalidOpcode);
    }
}

ScsiOutcome CEmuReader::GroupCommand(const uint8_t* cdb, uint8_t lun, bool dataIn, uint8_t* data,
                                     uint32_t length) {
    // The first switch handles sub-codes that have a meaning in both modes. The flash sub-codes
    // there need ROM code, and reset-to-flash-code and internal-memory reads work in either mode.
    // Everything after it needs the flash code.
    const uint8_t sub = cdb[2];
    const bool rom = mode_ == Mode::Rom;
    switch (sub) {
    case kGroupWriteFlash:
    case kGroupReadFlash: {
        const bool read = sub == kGroupReadFlash;
        // The flash is only reachable while the ROM code runs.
        if (!rom) return ScsiCheck(kSenseIllegalRequest, kAscCommandSequenceError);
        if (WrongDirection(read, dataIn, length)) return ScsiCheck(kSenseIllegalRequest, kAscInvalidFieldInCdb);
        const uint32_t address = Be16(cdb + kGroupAddressField);
        // Same 16-bit address and count scheme as the memory blocks, bounded by kFlashSize instead
        // of kMemorySize.
        const uint32_t n = std::min(Be16(cdb + kGroupCountField), length);
        if (address + n > kFlashSize) return ScsiCheck(kSenseIllegalRequest, kAscInvalidFieldInCdb);
        if (read) {
            flash_.Read(address, data, n);
        } else {
            // The write fault is consumed before programming, so a failed write leaves the flash
            // contents and the dirty flag untouched.
            if (ConsumeWriteFault()) return ScsiCheck(kSenseMediumError, kAscWriteError);
            flash_.Program(address, data, n);
            // Tells the world's next save that the flash image must be written out.
            flashDirty_ = true;
        }
        return ScsiGood(n);
    }
    case kGroupEraseFlash:
        if (!rom) return ScsiCheck(kSenseIllegalRequest, kAscCommandSequenceError);
        if (faults_.failErase) return ScsiCheck(kSenseMediumError, kAscEraseFailure);
        flash_.Erase(cdb[kGroupArgumentField] == 0);  // flag 0 keeps the vendor information
        flashDirty_ = true;
        return ScsiGood();
    case kGroupRst2FlashCode:
        // Reset-to-flash-code is accepted in either mode, so it can also restart a reader that is
        // already running its flash code.
        if (faults_.failReset) return ScsiCheck(kSenseHardwareError, kAscInternalTargetFailure);
        Restart(Mode::Flash);
        return ScsiGood();
    case kGroupReadIMem: {
        if (WrongDirection(true, dataIn, length)) return ScsiCheck(kSenseIllegalRequest, kAscInvalidFieldInCdb);
        const uint32_t address = Be16(cdb + kGroupAddressField);  // X Y
        // This block has no count field: the caller's buffer length alone sets how many bytes are
        // read from the address in bytes 4 and 5.
        const uint32_t n = std::min(length, kMemorySize - address);
        for (uint32_t i = 0; i < n; ++i) data[i] = memory_.Read(static_cast<uint16_t>(address + i));
        return ScsiGood(n);
    }
    default:
        break;
    }
    // The remaining sub-codes exist only in the flash code, so ROM code answers them as unknown
    // opcodes.
    if (rom) return ScsiCheck(kSenseIllegalRequest, kAscInvalidOpcode);
    switch (sub) {
    case kGroupPpStatus: {
        if (WrongDirection(true, dataIn, length)) return ScsiCheck(kSenseIllegalRequest, kAscInvalidFieldInCdb);
        uint8_t status[kStatusLength] = {};
        status[0] = overCurrent_;
        // The group status always reports a card in slot 0, whatever the memory-card model says.
        status[1] = 1;  // the LUN 0 slot holds a card
        return ScsiDataIn(status, kStatusLength, data, length);
    }
    case kGroupClearOverCurrent:
        overCurrent_ = 0;
        return ScsiGood();
    case kGroupBlink:
        // The five bytes are only stored (and saved with the reader). Nothing else in this file
        // reads them.
        std::copy(cdb + kGroupArgumentField, cdb + kGroupArgumentField + kBlinkBytes, blink_.begin());
        return ScsiGood();
    case kGroupPpRead10:
    case kGroupPpWrite10:
        return MediumCommand(cdb, lun, dataIn, data, length);
    case kGroupReadPcieHostReg: {
        if (WrongDirection(true, dataIn, length)) return ScsiCheck(kSenseIllegalRequest, kAscInvalidFieldInCdb);
        const uint8_t reg = cdb[kGroupRegisterField];
        // Registers never written read as zero. Checking count first keeps operator[] from
        // inserting an entry during a read.
        const uint32_t value = pcieRegisters_.count(reg) ? pcieRegisters_[reg] : 0;
        // Least significant byte first: 0x12345678 goes out as 78 56 34 12.
        const uint8_t bytes[kRegisterBytes] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                               static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        return ScsiDataIn(bytes, kRegisterBytes, data, length);
    }
    case kGroupWritePcieHostReg: {
        // The data-out phase must carry at least four bytes. Any bytes beyond the fourth are
        // ignored, and only four are reported as transferred.
        if (WrongDirection(false, dataIn, length) || length < kRegisterBytes)
            return ScsiCheck(kSenseIllegalRequest, kAscInvalidFieldInCdb);
        pcieRegisters_[cdb[kGroupRegisterField]] = uint32_t(data[0]) | (uint32_t(data[1]) << 8) | (uint32_t(data[2]) << 16) |
                                 (uint32_t(data[3]) << 24);
        return ScsiGood(kRegisterBytes);
    }
    case kGroupReadClkReg:
    case kGroupWriteClkReg: {
        if (cdb[kGroupArgumentField] != kClockRegisterBank) return ScsiCheck(kSenseIllegalRequest, kAscInvalidFieldInCdb);
        if (sub == kGroupWriteClkReg) {
            // The clock write takes register and value from the CDB itself and ignores any data
            // phase.
            clockRegisters_[cdb[kGroupRegisterField]] = cdb[kGroupValueField];
            return ScsiGood();
        }
        if (WrongDirection(true, dataIn, length)) return ScsiCheck(kSenseIllegalRequest, kAscInvalidFieldInCdb);
        // A zero-length read succeeds without touching data or reporting a byte.
        if (length == 0) return ScsiGood();
        const uint8_t reg = cdb[kGroupRegisterField];
        data[0] = clockRegisters_.count(reg) ? clockRegisters_[reg] : 0;
        return ScsiGood(1);
    }
    default:
        return ScsiCheck(kSenseIllegalRequest, kAscInvalidOpcode);
    }
}

ScsiOutcome CEmuReader::CardCommand(const uint8_t* cdb, bool dataIn, uint8_t* data, uint32_t length) {
    // The smart-card slot block knows one sub-command, the status query; all others get invalid
    // opcode.
    if (cdb[1] == kVendorSmartCardSlot) {
        if (cdb[2] != kSlotStatusQuery) return ScsiCheck(kSenseIllegalRequest, kAscInvalidOpcode);
        if (WrongDirection(true, dataIn, length)) return ScsiCheck(kSenseIllegalRequest, kAscInvalidFieldInCdb);
        uint8_t status[kStatusLength] = {};
        status[0] = card_.Present() ? 1 : 0;
        // Status byte 1 carries the card type as its raw enum value.
        status[1] = static_cast<uint8_t>(card_.Type());
        status[2] = card_.Powered() ? 1 : 0;
        return ScsiDataIn(status, kStatusLength, data, length);
    }
    switch (cdb[2]) {
    // Selecting a slot changes nothing in the model and always succeeds.
    case kSlotSelect:
        return ScsiGood();
    case kSlotPowerOn: {
        if (!card_.Present()) return ScsiCheck(kSenseNotReady, kAscMediumNotPresent);
        card_.PowerOn();
        const std::vector<uint8_t> atr = card_.AnswerToReset();
        const uint32_t n = std::min(length, static_cast<uint32_t>(atr.size()));
        // A data-out power-on still powers the card but moves no answer-to-reset bytes. Only a
        // data-in request gets the ATR, cut to the buffer length.
        if (dataIn) std::copy(atr.begin(), atr.begin() + n, data);
        return ScsiGood(dataIn ? n : 0);
    }
    case kSlotPowerOff:
        card_.PowerOff();
        return ScsiGood();
    case kSlotRead:
    case kSlotWrite: {
        const bool read = cdb[2] == kSlotRead;
        if (WrongDirection(read, dataIn, length)) return ScsiCheck(kSenseIllegalRequest, kAscInvalidFieldInCdb);
        // The slot blocks reuse the group field positions: the argument byte is the card command
        // byte passed to the card, the address is in bytes 4 and 5, the count in bytes 6 and 7.
        const uint16_t address = static_cast<uint16_t>(Be16(cdb + kGroupAddressField));
        const uint32_t count = Be16(cdb + kGroupCountField);
        if (read) {
            // The card always fills a buffer of the full count. The caller receives only
            // min(count, length) bytes, and only when the card reports Ok.
            std::vector<uint8_t> bytes(count);
            const CardResult r = card_.Read(cdb[kGroupArgumentField], address, bytes.data(), count);
            const uint32_t n = std::min(count, length);
            if (r == CardResult::Ok) std::copy(bytes.begin(), bytes.begin() + n, data);
            return FromCard(r, n);
        }
        // A write hands the card only the bytes the data-out phase supplied, min(count, length),
        // not the count from the CDB.
        const uint32_t n = std::min(count, length);
        return FromCard(card_.Write(cdb[kGroupArgumentField], address, data, n), n);
    }
    default:
        return ScsiCheck(kSenseIllegalRequest, kAscInvalidOpcode);
    }
}

}  // namespace emu
}  // namespace ordwen
