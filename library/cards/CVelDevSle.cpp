// The memory-card slot (SLE4442 and SLE4428 cards): vendor command blocks
// F0 1A / F0 1B through the pass-through transport, carrying the card's own
// command bytes.

#include <cstring>
#include <iterator>

#include "../commands/CommandBlock.h"
#include "../device/CVelDev.h"
#include "SlotCommands.h"

namespace ordwen {

namespace {

constexpr uint8_t kSelectSlot = 0x01;
constexpr uint8_t kDeselectSlot = 0x00;
constexpr int kSelectAttempts = 4;
// Power-on parameters that make the card answer to reset.
constexpr uint8_t kPowerOnParameter = 0x02;

// The fixed data phase of the slot commands and the fill of its scratch area.
constexpr uint32_t kSlotDataLength = 16;
constexpr uint8_t kScratchFill = 0xFF;

constexpr uint32_t kCardSle4442 = 0xA2131091;
constexpr uint32_t kCardSle4428 = 0x92231091;

// SLE4442 card commands.
constexpr uint8_t k4442Read = 0x30;
constexpr uint8_t k4442Write = 0x38;
constexpr uint8_t k4442ReadSecurity = 0x31;
constexpr uint8_t k4442WriteSecurity = 0x39;
constexpr uint8_t k4442Compare = 0x33;
constexpr uint32_t k4442SecurityLength = 4;
constexpr uint32_t k4442PscFirst = 1;
// Error counter: one bit per attempt left. An attempt is spent before the
// compares; the card lets the restore succeed only after a matching PSC.
constexpr uint8_t k4442CounterFull = 0x07;
constexpr uint8_t k4442CounterRearm = 0x03;
constexpr uint8_t k4442CounterRestore = 0xFF;

// SLE4428 card commands.
constexpr uint8_t k4428Read = 0x0E;
constexpr uint8_t k4428Write = 0x33;
constexpr uint8_t k4428WriteCounter = 0x32;
constexpr uint8_t k4428Compare = 0x0D;
constexpr uint32_t k4428CounterAddress = 0x3FD;
constexpr uint32_t k4428PscFirst = 0x3FE;
constexpr uint32_t k4428PscSecond = 0x3FF;
constexpr uint8_t k4428CounterFull = 0xFF;
constexpr uint8_t k4428CounterRearm = 0x7F;
constexpr uint8_t k4428CounterRestore = 0xFF;

constexpr uint32_t kOneByte = 1;

// F0 1B 03 / F0 1B 04: card command, 16-bit card address, 16-bit length.
CommandBlock CardCommand(uint8_t slotCommand, uint8_t cardCommand, uint32_t address, uint32_t length) {
    CommandBlock cdb(kOpVendor, kVendorMemoryCardSlot, slotCommand);
    cdb.Byte(3, cardCommand).Be16(4, address & kWordMask).Be16(6, length & kWordMask);
    return cdb;
}

// One fixed-size slot request into or out of the scratch area.
int32_t SlotRequest(CScsiDev& device, const CommandBlock& cdb, uint8_t direction, uint8_t* scratch) {
    return device.PassThrough(cdb.Bytes(), direction, scratch, kSlotDataLength);
}

int32_t Select(CScsiDev& device, uint8_t selector) {
    CommandBlock cdb(kOpVendor, kVendorMemoryCardSlot, kSleSelect);
    cdb.Byte(3, selector);
    for (int attempt = 0; attempt < kSelectAttempts; ++attempt) {
        uint8_t scratch[kSlotDataLength];
        std::memset(scratch, kScratchFill, sizeof scratch);
        if (SlotRequest(device, cdb, kScsiDataIn, scratch) != 0) {
            return 1;
        }
    }
    return 0;
}

// Writes one byte of a card's security memory: D[0] carries it, the rest of D
// goes along as the last read left it.
int32_t WriteCardByte(CScsiDev& device, uint8_t cardCommand, uint32_t address, uint8_t value, uint8_t* scratch) {
    scratch[0] = value;
    return SlotRequest(device, CardCommand(kSleWrite, cardCommand, address, kOneByte), kScsiDataOut, scratch);
}

}  // namespace

int32_t CVelDev::SleInit() {
    // The slot answers on LUN 0 only, whatever an earlier caller chose.
    lun = 0;
    return Select(*this, kSelectSlot);
}

int32_t CVelDev::SleUninit() {
    const CommandBlock powerOff(kOpVendor, kVendorMemoryCardSlot, kSlePowerOff);
    // A card that is already unpowered refuses this; the deselect still has to run.
    PassThrough(powerOff.Bytes(), kScsiDataIn, nullptr, 0);
    return Select(*this, kDeselectSlot);
}

int32_t CVelDev::SleGetCardType(uint32_t* cardType) {
    uint8_t scratch[kSlotDataLength];
    std::memset(scratch, kScratchFill, sizeof scratch);
    const CommandBlock status(kOpVendor, kVendorSmartCardSlot, kSlotStatusQuery);
    if (SlotRequest(*this, status, kScsiDataIn, scratch) == 0) {
        return 0;
    }
    CommandBlock powerOn(kOpVendor, kVendorMemoryCardSlot, kSlePowerOn);
    powerOn.Byte(5, kPowerOnParameter);
    if (SlotRequest(*this, powerOn, kScsiDataIn, scratch) == 0) {
        return 0;
    }
    // The first four bytes of the answer to reset name the card type.
    const uint32_t answer = (uint32_t{scratch[0]} << 24) | (uint32_t{scratch[1]} << 16) |
                            (uint32_t{scratch[2]} << 8) | uint32_t{scratch[3]};
    if (cardType != nullptr) {
        *cardType = (answer == kCardSle4442 || answer == kCardSle4428) ? answer : 0;
    }
    return 1;
}

int32_t CVelDev::Sle4442Read(uint32_t address, uint32_t length, uint8_t* buffer) {
    const CommandBlock cdb = CardCommand(kSleRead, k4442Read, address, length);
    return SendCdb(cdb.Bytes(), kScsiDataIn, buffer, length & kWordMask);
}

int32_t CVelDev::Sle4442Write(uint32_t address, uint32_t length, uint8_t* buffer) {
    const CommandBlock cdb = CardCommand(kSleWrite, k4442Write, address, length);
    return SendCdb(cdb.Bytes(), kScsiDataOut, buffer, length & kWordMask);
}

int32_t CVelDev::Sle4442VerifyPSC(uint32_t p1, uint32_t p2, uint32_t p3) {
    uint8_t scratch[kSlotDataLength];
    std::memset(scratch, kScratchFill, sizeof scratch);
    const CommandBlock readSecurity = CardCommand(kSleRead, k4442ReadSecurity, 0, k4442SecurityLength);
    if (SlotRequest(*this, readSecurity, kScsiDataIn, scratch) == 0) {
        return 0;
    }
    // A counter already short of attempts is compared against as it stands.
    if (scratch[0] == k4442CounterFull &&
        WriteCardByte(*this, k4442WriteSecurity, 0, k4442CounterRearm, scratch) == 0) {
        return 0;
    }
    const uint32_t psc[] = {p1, p2, p3};
    for (uint32_t i = 0; i < std::size(psc); ++i) {
        if (WriteCardByte(*this, k4442Compare, k4442PscFirst + i, static_cast<uint8_t>(psc[i] & kLowByteMask),
                          scratch) == 0) {
            return 0;
        }
    }
    if (WriteCardByte(*this, k4442WriteSecurity, 0, k4442CounterRestore, scratch) == 0) {
        return 0;
    }
    if (SlotRequest(*this, readSecurity, kScsiDataIn, scratch) == 0) {
        return 0;
    }
    // The card restores its counter only after a correct PSC.
    return scratch[0] == k4442CounterFull ? 1 : 0;
}

int32_t CVelDev::Sle4428Read(uint32_t address, uint32_t length, uint8_t* buffer) {
    const CommandBlock cdb = CardCommand(kSleRead, k4428Read, address, length);
    return SendCdb(cdb.Bytes(), kScsiDataIn, buffer, length & kWordMask);
}

int32_t CVelDev::Sle4428Write(uint32_t address, uint32_t length, uint8_t* buffer) {
    const CommandBlock cdb = CardCommand(kSleWrite, k4428Write, address, length);
    return SendCdb(cdb.Bytes(), kScsiDataOut, buffer, length & kWordMask);
}

int32_t CVelDev::Sle4428VerifyPSC(uint32_t p1, uint32_t p2, uint32_t) {
    uint8_t scratch[kSlotDataLength];
    std::memset(scratch, kScratchFill, sizeof scratch);
    const CommandBlock readCounter = CardCommand(kSleRead, k4428Read, k4428CounterAddress, kOneByte);
    if (SlotRequest(*this, readCounter, kScsiDataIn, scratch) == 0) {
        return 0;
    }
    if (scratch[0] == k4428CounterFull &&
        WriteCardByte(*this, k4428WriteCounter, k4428CounterAddress, k4428CounterRearm, scratch) == 0) {
        return 0;
    }
    if (WriteCardByte(*this, k4428Compare, k4428PscFirst, static_cast<uint8_t>(p1 & kLowByteMask), scratch) == 0 ||
        WriteCardByte(*this, k4428Compare, k4428PscSecond, static_cast<uint8_t>(p2 & kLowByteMask), scratch) == 0) {
        return 0;
    }
    if (WriteCardByte(*this, k4428Write, k4428CounterAddress, k4428CounterRestore, scratch) == 0) {
        return 0;
    }
    if (SlotRequest(*this, readCounter, kScsiDataIn, scratch) == 0) {
        return 0;
    }
    return scratch[0] == k4428CounterFull ? 1 : 0;
}

}  // namespace ordwen
