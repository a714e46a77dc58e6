// A 16-byte command block under construction: every byte a command does not
// set stays zero, and multi-byte fields go most significant byte first. The
// smart-card slot's command strings have the same layout and send only their
// leading bytes.
#pragma once

#include <cstdint>

#include "ScsiOpcodes.h"
#include "ScsiPassThrough.h"

namespace ordwen {

// An argument that travels in a 32-bit slot but of which only the low byte counts.
constexpr uint32_t kLowByteMask = 0xFF;
// The same for an argument of which only the low 16 bits count.
constexpr uint32_t kWordMask = 0xFFFF;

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
    CommandBlock& Be24(uint32_t at, uint32_t value) {
        return Byte(at, value >> 16).Be16(at + 1, value);
    }
    CommandBlock& Be32(uint32_t at, uint32_t value) {
        return Byte(at, value >> 24).Byte(at + 1, value >> 16).Byte(at + 2, value >> 8).Byte(at + 3, value);
    }

    const uint8_t* Bytes() const { return m_bytes; }
    // The smart-card control code takes its command string through a
    // non-const pointer, though it only reads it.
    uint8_t* Bytes() { return m_bytes; }

private:
    uint8_t m_bytes[kCdbLength] = {};
};

}  // namespace ordwen
