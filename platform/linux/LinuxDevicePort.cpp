// The native device backend on Linux. No device class is enumerable here yet:
// the readers are reached through the emulator backend. Every operation fails
// cleanly with the answer the system gives for an absent device.
#include <memory>

#include "IDevicePort.h"

namespace ordwen {
namespace {

class CLinuxDevicePort final : public IDevicePort {
public:
    DeviceSet OpenClassSet(const Guid&) override { return nullptr; }

    InterfaceLookup GetInterface(DeviceSet, uint32_t, std::wstring&, DevNode&) override {
        return InterfaceLookup::NoInterface;
    }

    void CloseClassSet(DeviceSet) override {}

    bool GetParent(DevNode, DevNode&) override { return false; }

    OsHandle OpenDevicePath(const std::wstring&) override { return kInvalidOsHandle; }

    bool CloseDeviceHandle(OsHandle) override { return false; }

    int DeviceControl(OsHandle, uint32_t, void*, uint32_t, void*, uint32_t, uint32_t*) override { return 0; }

    uint32_t GetLogicalDrives() override { return 0; }

    uint32_t GetDriveType(const std::wstring&) override { return kDriveNoRootDir; }

    bool GetVolumeNameForMountPoint(const std::wstring&, wchar_t*, uint32_t) override { return false; }

    bool ReadMountedDevicesValue(const std::wstring&, uint8_t*, uint32_t) override { return false; }
};

}  // namespace

std::unique_ptr<IDevicePort> CreateNativeDevicePort() { return std::make_unique<CLinuxDevicePort>(); }

}  // namespace ordwen
