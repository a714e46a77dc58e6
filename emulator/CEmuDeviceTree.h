// The device tree that the world shows the system's enumeration calls: USB
// host, hub and device nodes, disks with USBSTOR or PCISTOR paths, the vendor
// classes, volumes below the disks with their drive letters and the
// mounted-devices values that name them. Rebuilt whenever the world changes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "DeviceTypes.h"

namespace ordwen {
namespace emu {

class CEmuWorld;

// What an interface path opens.
enum class TargetKind { Reader, ForeignDisk, UsbDevice, Volume };

struct TreeInterface {
    std::wstring path;
    DevNode node = 0;
    TargetKind kind = TargetKind::Reader;
    int index = 0;  // reader or foreign-disk index
    bool detailReadable = true;
};

struct TreeDrive {
    uint32_t driveType = 0;
    std::wstring volumeName;      // "\\?\Volume{...}\"
};

class CEmuDeviceTree {
public:
    void Build(CEmuWorld& world);

    using InterfaceList = std::shared_ptr<const std::vector<TreeInterface>>;

    // Interfaces of a class in enumeration order (empty for a class nobody
    // exposes). The list is immutable and stays valid after a rebuild, so an
    // open enumeration keeps the picture it started with.
    InterfaceList Interfaces(const Guid& interfaceClass) const;
    bool Parent(DevNode node, DevNode& parent) const;
    const TreeInterface* FindPath(const std::wstring& path) const;
    uint32_t LogicalDrives() const;
    const TreeDrive* Drive(wchar_t letter) const;
    bool MountedDevice(const std::wstring& valueName, std::wstring& data) const;

private:
    void AddInterface(const Guid& interfaceClass, const TreeInterface& item);

    std::vector<std::pair<Guid, std::vector<TreeInterface>>> building_;
    std::vector<std::pair<Guid, InterfaceList>> classes_;
    std::unordered_map<DevNode, DevNode> parents_;
    std::unordered_map<std::wstring, TreeInterface> byPath_;  // upper-cased path
    std::map<wchar_t, TreeDrive> drives_;
    std::unordered_map<std::wstring, std::wstring> mountedDevices_;  // upper-cased value name
};

std::string GuidText(const Guid& guid);

}  // namespace emu
}  // namespace ordwen
