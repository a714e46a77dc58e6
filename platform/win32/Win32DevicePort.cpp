// The device port on the real system: device-installation services for the
// interface enumeration, the configuration manager for the device tree, the
// storage I/O calls and the mounted-devices registry key.
#include "Win32Api.h"

#include <cfgmgr32.h>
#include <setupapi.h>

#include <cstring>
#include <new>
#include <vector>

#include "IDevicePort.h"

namespace ordwen {
namespace {

constexpr wchar_t kMountedDevicesKey[] = L"SYSTEM\\MountedDevices";

// The interface-enumeration call needs the class again for every position,
// so a set handed to the library carries its class beside the system's set.
struct Win32ClassSet {
    HDEVINFO info;
    GUID interfaceClass;
};

GUID ToSystemGuid(const Guid& g) {
    GUID out;
    out.Data1 = g.data1;
    out.Data2 = g.data2;
    out.Data3 = g.data3;
    std::memcpy(out.Data4, g.data4, sizeof out.Data4);
    return out;
}

HANDLE ToSystemHandle(OsHandle handle) { return reinterpret_cast<HANDLE>(handle); }

bool IsUsableHandle(OsHandle handle) { return handle != kInvalidOsHandle && handle != 0; }

class Win32DevicePort final : public IDevicePort {
public:
    DeviceSet OpenClassSet(const Guid& interfaceClass) override {
        GUID systemClass = ToSystemGuid(interfaceClass);
        HDEVINFO info = SetupDiGetClassDevsW(&systemClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (info == INVALID_HANDLE_VALUE) return nullptr;
        auto* set = new (std::nothrow) Win32ClassSet{info, systemClass};
        if (!set) SetupDiDestroyDeviceInfoList(info);
        return set;
    }

    InterfaceLookup GetInterface(DeviceSet set, uint32_t position, std::wstring& path, DevNode& node) override {
        auto* classSet = static_cast<Win32ClassSet*>(set);
        if (!classSet) return InterfaceLookup::NoInterface;

        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = sizeof interfaceData;
        if (!SetupDiEnumDeviceInterfaces(classSet->info, nullptr, &classSet->interfaceClass, position, &interfaceData)) {
            // ERROR_NO_MORE_ITEMS is the normal end; any other error also means
            // there is nothing usable at this position.
            return InterfaceLookup::NoInterface;
        }

        // First call: size of the detail only (it fails with an insufficient
        // buffer by design).
        DWORD requiredBytes = 0;
        SetupDiGetDeviceInterfaceDetailW(classSet->info, &interfaceData, nullptr, 0, &requiredBytes, nullptr);
        if (requiredBytes < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return InterfaceLookup::NoDetail;

        // DWORD-aligned storage: the detail structure starts with a DWORD.
        std::vector<DWORD> storage((requiredBytes + sizeof(DWORD) - 1) / sizeof(DWORD));
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA deviceData{};
        deviceData.cbSize = sizeof deviceData;
        if (!SetupDiGetDeviceInterfaceDetailW(classSet->info, &interfaceData, detail, requiredBytes, nullptr,
                                              &deviceData)) {
            return InterfaceLookup::NoDetail;
        }
        path.assign(detail->DevicePath);
        node = deviceData.DevInst;
        return InterfaceLookup::Found;
    }

    void CloseClassSet(DeviceSet set) override {
        auto* classSet = static_cast<Win32ClassSet*>(set);
        if (!classSet) return;
        SetupDiDestroyDeviceInfoList(classSet->info);
        delete classSet;
    }

    bool GetParent(DevNode node, DevNode& parent) override {
        DEVINST found = 0;
        if (CM_Get_Parent(&found, node, 0) != CR_SUCCESS) return false;
        parent = found;
        return true;
    }

    OsHandle OpenDevicePath(const std::wstring& path) override {
        HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return kInvalidOsHandle;
        return reinterpret_cast<OsHandle>(handle);
    }

    bool CloseDeviceHandle(OsHandle handle) override {
        if (!IsUsableHandle(handle)) return false;
        return CloseHandle(ToSystemHandle(handle)) != FALSE;
    }

    int DeviceControl(OsHandle handle, uint32_t controlCode, void* input, uint32_t inputLength, void* output,
                      uint32_t outputLength, uint32_t* bytesReturned) override {
        DWORD returned = 0;
        BOOL result = DeviceIoControl(ToSystemHandle(handle), controlCode, input, inputLength, output, outputLength,
                                      &returned, nullptr);
        if (result && bytesReturned) *bytesReturned = returned;
        return result;
    }

    uint32_t GetLogicalDrives() override { return ::GetLogicalDrives(); }

    uint32_t GetDriveType(const std::wstring& rootPath) override { return GetDriveTypeW(rootPath.c_str()); }

    bool GetVolumeNameForMountPoint(const std::wstring& rootPath, wchar_t* name, uint32_t capacityChars) override {
        if (!name || capacityChars == 0) return false;
        return GetVolumeNameForVolumeMountPointW(rootPath.c_str(), name, capacityChars) != FALSE;
    }

    bool ReadMountedDevicesValue(const std::wstring& valueName, uint8_t* data, uint32_t capacityBytes) override {
        // A null data pointer would turn the read into a size query.
        if (!data || capacityBytes == 0) return false;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMountedDevicesKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        // Read into a scratch copy so that a failed or oversized read leaves the
        // caller's buffer as it was.
        std::vector<uint8_t> scratch(capacityBytes);
        DWORD sizeBytes = capacityBytes;
        LONG status = RegQueryValueExW(key, valueName.c_str(), nullptr, nullptr, scratch.data(), &sizeBytes);
        RegCloseKey(key);
        if (status != ERROR_SUCCESS || sizeBytes > capacityBytes) return false;
        std::memcpy(data, scratch.data(), sizeBytes);
        return true;
    }
};

}  // namespace

std::unique_ptr<IDevicePort> CreateNativeDevicePort() { return std::make_unique<Win32DevicePort>(); }

}  // namespace ordwen
