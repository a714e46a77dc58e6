// The device port: every call the library makes to the operating system's
// device services. Each operation mirrors one system call and keeps its
// failure modes. Implementations: platform/win32 (the real system),
// platform/linux (native Linux), emulator/ (an emulated device tree).
//
// Thread safety: operations may be called from several threads at once;
// enumeration and open are serialised by the library's lock, device controls
// on different handles are not.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DeviceTypes.h"

namespace ordwen {

// A set of present interfaces of one class, as the enumeration call returns it.
using DeviceSet = void*;

enum class InterfaceLookup {
    Found,        // path and node are filled in
    NoInterface,  // the class holds no interface at this position: the enumeration ends
    NoDetail      // an interface exists there but its detail cannot be read
};

class IDevicePort {
public:
    virtual ~IDevicePort() = default;

    // Present interfaces of a class (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, no
    // enumerator). nullptr when the class cannot be enumerated.
    virtual DeviceSet OpenClassSet(const Guid& interfaceClass) = 0;

    // The interface at a member position of the set: its path (as the system
    // reports it, for the open call) and the device node it belongs to.
    virtual InterfaceLookup GetInterface(DeviceSet set, uint32_t position, std::wstring& path,
                                         DevNode& node) = 0;

    // Releases a set obtained from OpenClassSet.
    virtual void CloseClassSet(DeviceSet set) = 0;

    // Parent node in the device tree; false when the node has none (the root)
    // or is unknown.
    virtual bool GetParent(DevNode node, DevNode& parent) = 0;

    // Opens a device path for read and write, shared read and write,
    // OPEN_EXISTING, no flags. kInvalidOsHandle on failure.
    virtual OsHandle OpenDevicePath(const std::wstring& path) = 0;

    // Closes a handle from OpenDevicePath. False for an invalid handle.
    virtual bool CloseDeviceHandle(OsHandle handle) = 0;

    // One synchronous device control request. Returns the system's result
    // (nonzero = the driver accepted and completed the request). On success
    // *bytesReturned (if not null) holds the output length written.
    virtual int DeviceControl(OsHandle handle, uint32_t controlCode, void* input, uint32_t inputLength,
                              void* output, uint32_t outputLength, uint32_t* bytesReturned) = 0;

    // Bit mask of the logical drives present, bit 0 = drive A.
    virtual uint32_t GetLogicalDrives() = 0;

    // Drive type of a root path such as "E:\" (kDriveRemovable for a removable one).
    virtual uint32_t GetDriveType(const std::wstring& rootPath) = 0;

    // Volume name ("\\?\Volume{...}\") of a mount point such as "E:\", written
    // NUL-terminated into name (capacity in wide characters). False on failure.
    virtual bool GetVolumeNameForMountPoint(const std::wstring& rootPath, wchar_t* name,
                                            uint32_t capacityChars) = 0;

    // Reads the binary data of a value of HKLM\SYSTEM\MountedDevices into data
    // (capacity in bytes; the data is UTF-16LE text). False when the key or the
    // value cannot be read; data is then unchanged.
    virtual bool ReadMountedDevicesValue(const std::wstring& valueName, uint8_t* data,
                                         uint32_t capacityBytes) = 0;
};

// The native backend of the platform being built (win32 or linux).
std::unique_ptr<IDevicePort> CreateNativeDevicePort();

#if ORDWEN_WITH_EMULATOR
// The emulator backend on the emulated world stored in a directory.
std::unique_ptr<IDevicePort> CreateEmulatorDevicePort(const std::string& directory);
#endif

}  // namespace ordwen
