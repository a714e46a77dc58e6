// The device-mode family and the smart-card vendor control code: one device
// control request each on the device handle, its result passed through.

#include "../device/CVelDev.h"

namespace ordwen {

namespace {

constexpr uint32_t kLunDriveLength = 32;
constexpr uint32_t kProductIdLength = 2;
// The driver may refuse a frame while it is busy with the previous one; a
// few immediate repeats get past that without the caller having to know.
constexpr int kDmAttempts = 8;

using FrameRequest = int32_t (IIoctlOperation::*)(uint8_t*, uint32_t);

// The request goes through the interface, so that whoever answers the
// single-shot slot also answers for the retrying one; only exactly 1 ends
// the repeats early.
int32_t RepeatUntilDone(IIoctlOperation* face, FrameRequest request, uint8_t* buffer, uint32_t length) {
    int32_t result = 0;
    for (int attempt = 0; attempt < kDmAttempts; ++attempt) {
        result = (face->*request)(buffer, length);
        if (result == 1) {
            break;
        }
    }
    return result;
}

}  // namespace

int32_t CVelDev::GetLunDrive(uint8_t* buffer) {
    uint32_t returned = 0;
    return Port()->DeviceControl(handle, kIoctlGetLunDrive, nullptr, 0, buffer, kLunDriveLength, &returned);
}

int32_t CVelDev::DmGetPID(uint8_t* buffer) {
    uint32_t returned = 0;
    return Port()->DeviceControl(handle, kIoctlDmGetPid, nullptr, 0, buffer, kProductIdLength, &returned);
}

int32_t CVelDev::DmEraseFlash() {
    uint32_t returned = 0;
    return Port()->DeviceControl(handle, kIoctlDmEraseFlash, nullptr, 0, nullptr, 0, &returned);
}

int32_t CVelDev::DmWriteFlashWithRetry(uint8_t* buffer, uint32_t length) {
    return RepeatUntilDone(this, &IIoctlOperation::DmWriteFlash, buffer, length);
}

int32_t CVelDev::DmVerifyFlashWithRetry(uint8_t* buffer, uint32_t length) {
    return RepeatUntilDone(this, &IIoctlOperation::DmVerifyFlash, buffer, length);
}

int32_t CVelDev::DmWriteFlash(uint8_t* buffer, uint32_t length) {
    uint32_t returned = 0;
    return Port()->DeviceControl(handle, kIoctlDmWriteFlash, buffer, length, nullptr, 0, &returned);
}

int32_t CVelDev::DmVerifyFlash(uint8_t* buffer, uint32_t length) {
    uint32_t returned = 0;
    return Port()->DeviceControl(handle, kIoctlDmVerifyFlash, buffer, length, nullptr, 0, &returned);
}

int32_t CVelDev::DmResetFlash() {
    uint32_t returned = 0;
    return Port()->DeviceControl(handle, kIoctlDmResetFlash, nullptr, 0, nullptr, 0, &returned);
}

int32_t CVelDev::DmResetRom() {
    uint32_t returned = 0;
    return Port()->DeviceControl(handle, kIoctlDmResetRom, nullptr, 0, nullptr, 0, &returned);
}

int32_t CVelDev::SCSendVendorCmd(uint8_t* input, uint32_t inputLength, uint8_t* output,
                                 uint32_t* outputLength) {
    const uint32_t capacity = outputLength != nullptr ? *outputLength : 0;
    uint32_t returned = 0;
    const int result = Port()->DeviceControl(handle, kIoctlScVendorCmd, input, inputLength,
                                             capacity != 0 ? output : nullptr, capacity, &returned);
    if (outputLength != nullptr) {
        // A failed request returned nothing, whatever the port left behind.
        *outputLength = result != 0 ? returned : 0;
    }
    return result;
}

}  // namespace ordwen
