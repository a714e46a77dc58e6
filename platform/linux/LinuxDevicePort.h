// The device port on Linux: discovery over sysfs, storage pass-through by
// SG_IO. A reader appears as a USB mass-storage disk, so the disk and USB
// device classes and the SCSI route are real here; the vendor driver, volumes,
// drive letters and mounted devices have no counterpart and answer as the
// system answers for an absent class or value.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IDevicePort.h"
#include "SgIoPassThrough.h"
#include "SysfsTree.h"

namespace ordwen {
namespace linuxports {

// The two system calls that reach a device, replaceable so tests can script
// the device's answers.
struct LinuxDeviceCalls {
    // open(2): a file descriptor, or -1 with errno set.
    std::function<int(const char* path, int flags)> open;
    IoctlFunction ioctl;
};

// open(2) and ioctl(2) themselves.
LinuxDeviceCalls NativeDeviceCalls();

class CLinuxDevicePort final : public IDevicePort {
public:
    // The shipped backend uses "/sys", "/dev" and NativeDeviceCalls().
    CLinuxDevicePort(std::string sysRoot, std::string devRoot, LinuxDeviceCalls calls);
    ~CLinuxDevicePort() override;

    // Disk class: the whole SCSI disks, path = their /dev node. USB device
    // class: the USB devices. Every other class holds no interface. nullptr
    // when the class directory exists but cannot be read.
    DeviceSet OpenClassSet(const Guid& interfaceClass) override;
    // NoDetail for a device whose uevent names no /dev node.
    InterfaceLookup GetInterface(DeviceSet set, uint32_t position, std::wstring& path, DevNode& node) override;
    void CloseClassSet(DeviceSet set) override;
    // The nearest device directory above the node's in sysfs.
    bool GetParent(DevNode node, DevNode& parent) override;
    // open(O_RDWR | O_NONBLOCK), so that a reader without a card opens too,
    // then blocking again for the requests.
    OsHandle OpenDevicePath(const std::wstring& path) override;
    bool CloseDeviceHandle(OsHandle handle) override;
    // The two pass-through codes by SG_IO; every other code fails as an
    // unknown request does (ENOTTY), nothing sent.
    int DeviceControl(OsHandle handle, uint32_t controlCode, void* input, uint32_t inputLength, void* output,
                      uint32_t outputLength, uint32_t* bytesReturned) override;
    // No drive letters: no drives, every root has no directory.
    uint32_t GetLogicalDrives() override;
    uint32_t GetDriveType(const std::wstring& rootPath) override;
    // No volume mount points and no mounted-devices key: always false.
    bool GetVolumeNameForMountPoint(const std::wstring& rootPath, wchar_t* name, uint32_t capacityChars) override;
    bool ReadMountedDevicesValue(const std::wstring& valueName, uint8_t* data, uint32_t capacityBytes) override;

private:
    struct ClassSet;

    // Node numbers are handed out on first sight of a device directory and
    // never reused while the port lives. Call with m_mutex held.
    DevNode NodeOf(const std::string& directory);

    CSysfsTree m_tree;
    LinuxDeviceCalls m_calls;
    std::mutex m_mutex;
    std::map<std::string, DevNode> m_nodes;
    std::vector<std::string> m_directories;  // index = node - 1
    std::map<ClassSet*, std::unique_ptr<ClassSet>> m_sets;
};

}  // namespace linuxports
}  // namespace ordwen
