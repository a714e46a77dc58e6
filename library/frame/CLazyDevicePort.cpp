/*
 * Forwards each IDevicePort call to a backend that Real builds from the factory on first use, so
 * constructing this object touches no backend. Every forwarder calls Real first. When Real yields
 * null, the forwarder returns the failure value of its own kind: a null set,
 * InterfaceLookup::NoInterface, kInvalidOsHandle, false, 0 or kDriveNoRootDir. CloseClassSet
 * simply does nothing then.
 */
#include "frame/CLazyDevicePort.h"

namespace ordwen {

IDevicePort* CLazyDevicePort::Real() {
    // std::call_once runs the lambda to completion at most once, even when threads race on the
    // first call. A null factory leaves m_real null for good. If the factory throws, the flag
    // stays unset and the next call tries again.
    std::call_once(m_once, [this] {
        if (m_factory != nullptr) m_real = m_factory();
    });
    return m_real.get();
}

DeviceSet CLazyDevicePort::OpenClassSet(const Guid& interfaceClass) {
    IDevicePort* real = Real();
    return real != nullptr ? real->OpenClassSet(interfaceClass) : nullptr;
}

InterfaceLookup CLazyDevicePort::GetInterface(DeviceSet set, uint32_t position, std::wstring& path, DevNode& node) {
    IDevicePort* real = Real();
    return real != nullptr ? real->GetInterface(set, position, path, node) : InterfaceLookup::NoInterface;
}

void CLazyDevicePort::CloseClassSet(DeviceSet set) {
    if (IDevicePort* real = Real()) real->CloseClassSet(set);
}

bool CLazyDevicePort::GetParent(DevNode node, DevNode& parent) {
    IDevicePort* real = Real();
    return real != nullptr && real->GetParent(node, parent);
}

OsHandle CLazyDevicePort::OpenDevicePath(const std::wstring& path) {
    IDevicePort* real = Real();
    return real != nullptr ? real->OpenDevicePath(path) : kInvalidOsHandle;
}

bool CLazyDevicePort::CloseDeviceHandle(OsHandle handle) {
    IDevicePort* real = Real();
    return real != nullptr && real->CloseDeviceHandle(handle);
}

// Without a backend the result is 0 and *bytesReturned is not written, so after a 0 it still holds
// whatever the caller put there.
int CLazyDevicePort::DeviceControl(OsHandle handle, uint32_t controlCode, void* input, uint32_t inputLength,
                                   void* output, uint32_t outputLength, uint32_t* bytesReturned) {
    IDevicePort* real = Real();
    return real != nullptr
               ? real->DeviceControl(handle, controlCode, input, inputLength, output, outputLength, bytesReturned)
               : 0;
}

uint32_t CLazyDevicePort::GetLogicalDrives() {
    IDevicePort* real = Real();
    return real != nullptr ? real->GetLogicalDrives() : 0;
}

uint32_t CLazyDevicePort::GetDriveType(const std::wstring& rootPath) {
    IDevicePort* real = Real();
    return real != nullptr ? real->GetDriveType(rootPath) : kDriveNoRootDir;
}

bool CLazyDevicePort::GetVolumeNameForMountPoint(const std::wstring& rootPath, wchar_t* name,
                                                 uint32_t capacityChars) {
    IDevicePort* real = Real();
    return real != nullptr && real->GetVolumeNameForMountPoint(rootPath, name, capacityChars);
}

bool CLazyDevicePort::ReadMountedDevicesValue(const std::wstring& valueName, uint8_t* data, uint32_t capacityBytes) {
    IDevicePort* real = Real();
    return real != nullptr && real->ReadMountedDevicesValue(valueName, data, capacityBytes);
}

}  // namespace ordwen
