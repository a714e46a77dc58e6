// Operation codes of the command blocks the library sends and the reader
// answers: byte 0 of every block, and byte 1 of the vendor operation.
#pragma once

#include <cstdint>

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

}  // namespace ordwen
