// Fixed facts of the emulated reader and of the emulated world around it.
#pragma once

#include <cstdint>

#include "DeviceTypes.h"
#include "ScsiOpcodes.h"

namespace ordwen {
namespace emu {

constexpr uint32_t kFlashSize = 0x10000;
constexpr uint32_t kMemorySize = 0x10000;
constexpr uint32_t kVendorInfoStart = 0xF000;  // kept by an erase with flag 0
constexpr uint32_t kRevisionOffset = 0x10;     // four revision characters in the flashed image
constexpr uint32_t kRevisionLength = 4;

constexpr uint16_t kWatchdogAddress = 0xFE3A;
constexpr uint8_t kWatchdogInitial = 0x01;
constexpr uint16_t kPhyCommandAddress = 0xFE40;
constexpr uint16_t kPhyStrobeAddress = 0xFE42;
constexpr uint16_t kPhyResultAddress = 0xFE36;
constexpr uint8_t kPhyCommandRead = 0x07;
constexpr uint8_t kPhyCommandWrite = 0x0B;
constexpr uint8_t kPhyResetPattern = 0x5A;  // register r holds r ^ 0x5A after power-up

constexpr uint16_t kFlashCodeProductId = 0x0101;

constexpr uint32_t kInquiryLength = 36;
constexpr uint8_t kInquiryByte1 = 0x8D;
constexpr uint8_t kInquiryByte5 = 0x10;
constexpr char kInquiryVendor[] = "BRENMOOR";
constexpr char kInquiryProduct[] = "CARD READER     ";
constexpr char kRomRevision[] = "ROM ";
constexpr uint32_t kInquiryVendorOffset = 8;
constexpr uint32_t kInquiryVendorLength = 8;
constexpr uint32_t kInquiryProductOffset = 16;
constexpr uint32_t kInquiryProductLength = 16;
constexpr uint32_t kInquiryRevisionOffset = 32;
constexpr uint32_t kInquiryAllocationByte = 4;
constexpr uint32_t kInquiryHeaderLength = 5;  // bytes before the additional-length count applies
constexpr uint32_t kStatusLength = 16;
constexpr uint32_t kStatusScsiDownByte = 14;
constexpr uint8_t kStatusScsiDownBit = 0x01;
constexpr uint32_t kLunDriveLength = 32;

constexpr uint8_t kLunCount = 4;  // the reader's slots; the card slots answer on LUN 0
constexpr uint32_t kMediumBlockSize = 512;
constexpr uint32_t kMediumBlocks = 2048;  // a small card in the LUN 0 slot
constexpr uint32_t kMaxTransferBytes = 0x10000;

constexpr uint32_t kDmFrameMaxData = 4096;
constexpr int kDefaultReturnAfter = 1;

// Sub-commands (byte 2) under the two slot codes, in pass-through blocks and
// in the smart-card driver's command strings alike.
constexpr uint8_t kSlotStatusQuery = 0x00;  // under the smart-card slot code
constexpr uint8_t kSlotSelect = 0x00;       // under the memory-card slot code
constexpr uint8_t kSlotPowerOn = 0x01;
constexpr uint8_t kSlotPowerOff = 0x02;
constexpr uint8_t kSlotRead = 0x03;
constexpr uint8_t kSlotWrite = 0x04;
constexpr uint8_t kSlotSetParameter = 0x05;

// Smart-card slot status and error bytes (the reader's own codes; the library
// reserves 7 and 8 for its own failures).
constexpr uint8_t kSscStatusNoCard = 0x00;
constexpr uint8_t kSscStatusCardPresent = 0x01;
constexpr uint8_t kSscStatusPowered = 0x02;
constexpr uint8_t kSscErrorNone = 0x00;
constexpr uint8_t kSscErrorUnknownCommand = 0x01;
constexpr uint8_t kSscErrorNoCard = 0x02;
constexpr uint8_t kSscErrorNotPowered = 0x03;
constexpr uint8_t kSscErrorBadRange = 0x04;
constexpr uint8_t kSscErrorRefused = 0x05;
constexpr uint32_t kI2cMemorySize = 256;

// Standard INQUIRY and READ CAPACITY(10) answer layout.
constexpr uint8_t kInquiryVersion = 0x04;
constexpr uint8_t kInquiryResponseFormat = 0x02;
constexpr uint32_t kCapacityLength = 8;

// SCSI status and sense.
constexpr uint8_t kScsiStatusGood = 0x00;
constexpr uint8_t kScsiStatusCheckCondition = 0x02;
constexpr uint32_t kFixedSenseLength = 18;

constexpr uint8_t kSenseNotReady = 0x02;
constexpr uint8_t kSenseMediumError = 0x03;
constexpr uint8_t kSenseHardwareError = 0x04;
constexpr uint8_t kSenseIllegalRequest = 0x05;
constexpr uint8_t kSenseUnitAttention = 0x06;
constexpr uint8_t kSenseDataProtect = 0x07;

constexpr uint8_t kAscInvalidOpcode = 0x20;
constexpr uint8_t kAscLbaOutOfRange = 0x21;
constexpr uint8_t kAscInvalidFieldInCdb = 0x24;
constexpr uint8_t kAscLunNotSupported = 0x25;
constexpr uint8_t kAscWriteProtected = 0x27;
constexpr uint8_t kAscCommandSequenceError = 0x2C;
constexpr uint8_t kAscMediumNotPresent = 0x3A;
constexpr uint8_t kAscWriteError = 0x0C;
constexpr uint8_t kAscInternalTargetFailure = 0x44;
constexpr uint8_t kAscEraseFailure = 0x51;
constexpr uint8_t kAscPowerOnReset = 0x29;

}  // namespace emu
}  // namespace ordwen
