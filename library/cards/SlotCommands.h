// Sub-commands (byte 2) of the two slot families of the vendor operation:
// F0 1A for the smart-card slot and its I2C cards, F0 1B for the memory-card
// slot. Both the pass-through command blocks and the command strings of the
// smart-card control code use the same numbering.
#pragma once

#include <cstdint>

namespace ordwen {

constexpr uint8_t kSlotStatusQuery = 0x00;   // F0 1A 00
constexpr uint8_t kI2cPowerOn = 0x01;        // F0 1A 01
constexpr uint8_t kI2cPowerOff = 0x02;       // F0 1A 02
constexpr uint8_t kI2cRead = 0x03;           // F0 1A 03
constexpr uint8_t kI2cWrite = 0x04;          // F0 1A 04
constexpr uint8_t kI2cSetParameter = 0x05;   // F0 1A 05

constexpr uint8_t kSleSelect = 0x00;         // F0 1B 00
constexpr uint8_t kSlePowerOn = 0x01;        // F0 1B 01
constexpr uint8_t kSlePowerOff = 0x02;       // F0 1B 02
constexpr uint8_t kSleRead = 0x03;           // F0 1B 03
constexpr uint8_t kSleWrite = 0x04;          // F0 1B 04

}  // namespace ordwen
