// Types and constants shared by the library, the device port and its backends.
#pragma once

#include <cstdint>
#include <cstring>

namespace ordwen {

// An interface class identifier, laid out as the system's GUID.
struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

inline bool operator==(const Guid& a, const Guid& b) {
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}
inline bool operator!=(const Guid& a, const Guid& b) { return !(a == b); }

// Device-node instance of the system's device tree (0 = none).
using DevNode = uint32_t;

// An OS handle as the system's file-open call returns it.
using OsHandle = intptr_t;
constexpr OsHandle kInvalidOsHandle = -1;

// The system's standard interface classes searched by the library.
constexpr Guid kGuidDevInterfaceDisk = {0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};
constexpr Guid kGuidDevInterfaceUsbDevice = {0xa5dcbf10, 0x6530, 0x11d2, {0x90, 0x1f, 0x00, 0xc0, 0x4f, 0xb9, 0x51, 0xed}};
constexpr Guid kGuidDevInterfaceVolume = {0x53f5630d, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

// The vendor driver's three interface classes (ours to fix; the emulator and
// the driver package use the same values).
constexpr Guid kGuidVelUsbStorClass = {0x7d3a41c2, 0x5e19, 0x4b6f, {0x9a, 0x0e, 0x31, 0x52, 0x8c, 0x6d, 0x20, 0x01}};
constexpr Guid kGuidVelPcieStorClass = {0x7d3a41c2, 0x5e19, 0x4b6f, {0x9a, 0x0e, 0x31, 0x52, 0x8c, 0x6d, 0x20, 0x02}};
constexpr Guid kGuidVelSmartCardClass = {0x7d3a41c2, 0x5e19, 0x4b6f, {0x9a, 0x0e, 0x31, 0x52, 0x8c, 0x6d, 0x20, 0x03}};

// Vendor-kind check: INQUIRY byte 1 must hold every bit of the first mask and
// byte 5 at least one bit of the second.
constexpr uint8_t kVelMarkerMaskByte1 = 0x0D;  // bits 0, 2 and 3
constexpr uint8_t kVelMarkerMaskByte5 = 0x30;  // bits 4 and 5

// Drive types as the system's drive-type query reports them.
constexpr uint32_t kDriveNoRootDir = 1;  // no drive at that root path
constexpr uint32_t kDriveRemovable = 2;
constexpr uint32_t kDriveFixed = 3;

// Control codes.
constexpr uint32_t kIoctlScsiPassThrough = 0x4D004;
constexpr uint32_t kIoctlScsiPassThroughDirect = 0x4D014;
constexpr uint32_t kIoctlGetLunDrive = 0x2D2078;
constexpr uint32_t kIoctlDmGetPid = 0x2D2118;
constexpr uint32_t kIoctlDmEraseFlash = 0x2D212C;
constexpr uint32_t kIoctlDmWriteFlash = 0x2D2130;
constexpr uint32_t kIoctlDmVerifyFlash = 0x2D2134;
constexpr uint32_t kIoctlDmResetFlash = 0x2D2138;
constexpr uint32_t kIoctlDmResetRom = 0x2D213C;
constexpr uint32_t kIoctlScVendorCmd = 0x312050;

// The reader's USB vendor ID and its download-mode product ID.
constexpr uint16_t kVelUsbVendorId = 0x3A7C;
constexpr uint16_t kDownloadModeProductId = 0x0105;

}  // namespace ordwen
