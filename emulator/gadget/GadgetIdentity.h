// How an emulated reader shows itself on the USB bus: device descriptor
// values and strings, and its mass-storage interface. The product ID follows
// the reader's mode (flash code or ROM code) and its product-ID fault.
#pragma once

#include <cstdint>
#include <string>

#include "CEmuReader.h"

namespace ordwen {
namespace emu {

constexpr uint8_t kUsbClassMassStorage = 0x08;
constexpr uint8_t kMassStorageSubclassScsi = 0x06;        // SCSI transparent command set
constexpr uint8_t kMassStorageProtocolBulkOnly = 0x50;
constexpr uint8_t kBotRequestReset = 0xFF;                // Bulk-Only Mass Storage Reset
constexpr uint8_t kBotRequestGetMaxLun = 0xFE;
constexpr uint8_t kBotMaxLun = 0;                         // one logical unit
constexpr uint16_t kFullSpeedBulkPacket = 64;
constexpr uint16_t kHighSpeedBulkPacket = 512;

struct GadgetIdentity {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t deviceRelease = 0;  // bcdDevice: the revision in binary-coded decimal
    std::string manufacturer;
    std::string product;
    std::string serial;
};

GadgetIdentity IdentityOf(const CEmuReader& reader);

}  // namespace emu
}  // namespace ordwen
