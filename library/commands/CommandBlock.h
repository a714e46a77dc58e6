// A 16-byte command block under construction: every byte a command does not
// set stays zero, and multi-byte fields go most significant byte first.
#pragma once

#include <cstdint>

#include "ScsiPassThrough.h"

namespace ordwen {

constexpr uint8_t kOpTestUnitReady = 0x00;
constexpr uint8_t kOpInquiry = 0x12;
constexpr uint8_t kOpReadCapacity10 = 0x25;
constexpr uint8_t kOpRead10 = 0x28;
constexpr uint8_t kOpWrite10 = 0x2A;
constexpr uint8_t kOpVendor = 0xF0;

// Sub-codes of the vendor operation (byte 1).
constexpr uint8_t kVendorResetRom = 0x00;
constexpr uint8_t kVendorSwReset = 0x01;
constexpr uint8_t kVendorReadStatus = 0x09;
constexpr uint8_t kVendorReadMem = 0x0D;
constexpr uint8_t kVendorWriteMem = 0x0E;
constexpr uint8_t kVendorApGroup = 0x10;
constexpr uint8_t kVendorSmartCardSlot = 0x1A;
constexpr uint8_t kVendorMemoryCardSlot = 0x1B;

// An argument that travels in a 32-bit slot but of which only the low byte counts.
constexpr uint32_t kLowByteMask = 0xFF;

class CommandBlock {
public:
    CommandBlock(uint8_t operation, uint8_t subCode = 0, uint8_t subCommand = 0) {
        m_bytes[0] = operation;
        m_bytes[1] = subCode;
        m_bytes[2] = subCommand;
    }

    CommandBlock& Byte(uint32_t at, uint32_t value) {
        m_bytes[at] = static_cast<uint8_t>(value);
        return *this;
    }
    CommandBlock& Be16(uint32_t at, uint32_t value) {
        return Byte(at, value >> 8).Byte(at + 1, value);
    }
    CommandBlock& Be32(uint32_t at, uint32_t value) {
        return Byte(at, value >> 24).Byte(at + 1, value >> 16).Byte(at + 2, value >> 8).Byte(at + 3, value);
    }

    const uint8_t* Bytes() const { return m_bytes; }

private:
    uint8_t m_bytes[kCdbLength] = {};
};

}  // namespace ordwen
