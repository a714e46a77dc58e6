#include "device/CVelDev.h"

#include "discovery/CDevInfo.h"
#include "frame/CLibraryFrame.h"

namespace ordwen {

// Reached through any face: the object leaves the frame's bookkeeping first
// (under the library lock, which the caller may already hold), then goes.
void CVelDev::Destroy() {
    ForgetDevice(this);
    delete this;
}

int32_t CVelDev::GetInterface(int8_t id, void** face) {
    if (face == nullptr) return 0;
    switch (id) {
        case kIidScsiOperation:
        case kIidScsiOperationAlias: *face = static_cast<IScsiOperation*>(this); return 1;
        case kIidScsiApCmd: *face = static_cast<IScsiApCmd*>(this); return 1;
        case kIidSleOperation: *face = static_cast<ISleOperation*>(this); return 1;
        case kIidIoctlOperation: *face = static_cast<IIoctlOperation*>(this); return 1;
        case kIidDeviceInfo: *face = static_cast<IDeviceInfo*>(this); return 1;
        case kIidSscCmd: *face = static_cast<ISSCCmd*>(this); return 1;
        default: return 0;
    }
}

// Every device of this type is fully opened (with the vendor-kind check where
// the type has one) and closed again, the caller's own included. Each open
// takes the library lock by itself.
int32_t CVelDev::GetSameTypeDeviceCounts() {
    int32_t count = 0;
    int32_t position = 0;
    for (;;) {
        uintptr_t opened = 0;
        if (OpenDevice(deviceType, &position, &opened) != kOpenOk) return count;
        ++position;
        ++count;
        reinterpret_cast<IScsiOperation*>(opened)->Destroy();
    }
}

// Only disks have drive letters; the other device types answer 0.
char CVelDev::GetPath() {
    if (deviceType != kTypeUsbDisk && deviceType != kTypeVelUsbDisk && deviceType != kTypeVelPcieDisk) return 0;
    CDevInfo info(Port());
    const int32_t driveIndex = info.FindDriveIndex(devInst);
    if (driveIndex == kNoDriveIndex) return 0;
    return static_cast<char>('a' + driveIndex);
}

}  // namespace ordwen
