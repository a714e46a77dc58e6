// A device port that creates the real backend on its first use. On Linux the
// library's attach runs among the module's static initialisers, in link
// order, possibly before those of the backend it would create; deferring the
// creation to the first call keeps the attach independent of that order.
#pragma once

#include <memory>
#include <mutex>

#include "IDevicePort.h"

namespace ordwen {

class CLazyDevicePort final : public IDevicePort {
public:
    using Factory = std::unique_ptr<IDevicePort> (*)();

    explicit CLazyDevicePort(Factory factory) : m_factory(factory) {}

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
    // The backend, created once; null when it could not be created, and then
    // every call fails as on a machine without devices.
    IDevicePort* Real();

    Factory m_factory;
    std::once_flag m_once;
    std::unique_ptr<IDevicePort> m_real;
};

}  // namespace ordwen
