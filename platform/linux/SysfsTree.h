// The device tree of a Linux system as sysfs shows it: the whole SCSI disks of
// the block class, the USB devices of the USB bus, and the parent chain of a
// device directory. The sysfs and /dev roots are given, so a copy of a sysfs
// tree serves as well as the real one.
#pragma once

#include <string>
#include <vector>

namespace ordwen {
namespace linuxports {

// Where the running system shows its sysfs tree and its device nodes.
constexpr const char* kSystemSysRoot = "/sys";
constexpr const char* kSystemDevRoot = "/dev";

// One device of a class as the tree lists it.
struct SysfsDevice {
    std::string name;       // kernel name: "sda", "2-1"
    std::string directory;  // the device's own sysfs directory, every symlink resolved
    std::string nodePath;   // its node under the /dev root; empty when uevent names none
};

enum class SysfsListing {
    Listed,     // the class directory was read (it may hold nothing)
    Absent,     // the class directory does not exist: no such device on this system
    Unreadable  // it exists but cannot be read
};

class CSysfsTree {
public:
    CSysfsTree(std::string sysRoot, std::string devRoot);

    // Whole SCSI disks of class/block with a device link, in kernel-name order
    // (sda ... sdz, sdaa ...). Partitions, CD drives, loop, virtio and NVMe
    // disks are not SCSI disks.
    SysfsListing ListScsiDisks(std::vector<SysfsDevice>& disks) const;

    // Nodes of bus/usb/devices whose uevent says DEVTYPE=usb_device (hubs
    // included, interfaces not), in bus order (1-1, 1-1.2, 1-2, 2-1, usb1).
    SysfsListing ListUsbDevices(std::vector<SysfsDevice>& devices) const;

    // The nearest directory above a device directory that is a device itself
    // (it has a uevent file), below the devices/ root. False at the top of
    // the tree, and for a directory outside it.
    bool ParentDirectory(const std::string& directory, std::string& parent) const;

    // The nearest USB device above a device directory; empty when there is none.
    std::string UsbDeviceAbove(const std::string& directory) const;

    // First line of an attribute file with surrounding blanks removed; false
    // when the file cannot be read.
    static bool ReadAttribute(const std::string& file, std::string& value);

    // A KEY=value line of a device directory's uevent file; empty when missing.
    static std::string UeventValue(const std::string& directory, const std::string& key);

private:
    SysfsListing ListClass(const std::string& classDirectory, std::vector<SysfsDevice>& found,
                           bool (*accept)(const std::string& entry)) const;
    std::string NodePath(const std::string& directory) const;

    std::string m_sysRoot;
    std::string m_devRoot;
    std::string m_devicesRoot;  // <sys>/devices with symlinks resolved; empty when missing
};

}  // namespace linuxports
}  // namespace ordwen
