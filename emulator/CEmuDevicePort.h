// The device port on the emulated world: enumeration, the device tree, the
// open call and device controls answered by the emulated readers, with the
// request blocks read and written back as the system's storage driver does.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "CEmuDeviceTree.h"
#include "CEmuTrace.h"
#include "CEmuWorld.h"
#include "IDevicePort.h"

namespace ordwen {
namespace emu {

class CEmuDevicePort : public IDevicePort {
public:
    explicit CEmuDevicePort(const std::string& directory);

    DeviceSet OpenClassSet(const Guid& interfaceClass) override;
    InterfaceLookup GetInterface(DeviceSet set, uint32_t position, std::wstring& path, DevNode& node) override;
    void CloseClassSet(DeviceSet set) override;
    bool GetParent(DevNode node, DevNode& parent) override;
    OsHandle OpenDevicePath(const std::wstring& path) override;
    bool CloseDeviceHandle(OsHandle handle) override;
    int DeviceControl(OsHandle handle, uint32_t controlCode, void* input, uint32_t inputLength, void* output,
                      uint32_t outputLength, uint32_t* bytesReturned) override;
    uint32_t GetLogicalDrives() override;
    uint32_t GetDriveType(const std::wstring& rootPath) override;
    bool GetVolumeNameForMountPoint(const std::wstring& rootPath, wchar_t* name, uint32_t capacityChars) override;
    bool ReadMountedDevicesValue(const std::wstring& valueName, uint8_t* data, uint32_t capacityBytes) override;

private:
    struct ClassSet {
        CEmuDeviceTree::InterfaceList items;
    };
    struct OpenTarget {
        TargetKind kind;
        int index;
        uint32_t generation;  // a reader's restart count when it was opened
    };

    void Refresh();
    void Persist();
    bool PassThrough(CEmuReader* reader, CEmuForeignDisk* disk, bool direct, void* input, uint32_t inputLength,
                     void* output, uint32_t outputLength, uint32_t* bytesReturned, TraceRecord& trace);
    static bool ParseRoot(const std::wstring& rootPath, wchar_t& letter);

    std::mutex mutex_;
    CEmuWorld world_;
    CEmuDeviceTree tree_;
    bool treeValid_ = false;
    std::map<ClassSet*, std::unique_ptr<ClassSet>> sets_;
    std::map<OsHandle, OpenTarget> handles_;
    OsHandle nextHandle_ = 0x100;
};

}  // namespace emu
}  // namespace ordwen
