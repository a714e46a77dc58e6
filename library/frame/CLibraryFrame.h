// The library's life and its opens: library-global state (attach count,
// finder, library lock, pending slot, open-device list), process attach and
// detach, and the open shared by every open export.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "IDevicePort.h"

namespace ordwen {

class CVelDev;

// Results of an open.
constexpr int32_t kOpenOk = 0;
constexpr int32_t kOpenBadType = -1;
constexpr int32_t kOpenNotFound = -3;

// Device-type codes: one bit per open variant.
constexpr uint32_t kTypeUsbDisk = 1;
constexpr uint32_t kTypeVelUsbDisk = 2;
constexpr uint32_t kTypeVelPcieDisk = 4;
constexpr uint32_t kTypeUsbDev = 8;
constexpr uint32_t kTypeVelUsbStor = 16;
constexpr uint32_t kTypeVelPcieStor = 32;
constexpr uint32_t kTypeScReader = 64;

bool IsDeviceTypeCode(uint32_t deviceType);

// The device backend for this process: the emulator on the directory named by
// ORDWEN_EMULATOR when it is set and the emulator is built in, else the native
// one. Null when the chosen backend cannot be created.
std::unique_ptr<IDevicePort> CreateAttachPort();

// Process attach: counts the attach and, on the first, takes the port and
// creates the finder and the library lock. False refuses the load (nothing is
// left created then).
bool AttachLibrary(std::unique_ptr<IDevicePort> port);

// The same with a port the caller keeps alive until the matching detach; this
// is how unit tests drive the frame with a scripted device tree.
bool AttachLibraryWithPort(IDevicePort* port);

// Process detach: on the last one, destroys the finder, the lock, the pending
// device and every device object still open (closing their OS handles), then
// releases the port.
void DetachLibrary();

// The open of every open export. *device (when not null) is set to 0 first,
// and to the handle (address of the primary face) on kOpenOk. A null index or
// device pointer finds nothing (kOpenNotFound) once the code is known valid.
int32_t OpenDevice(uint32_t deviceType, int32_t* index, uintptr_t* device);

// Destroy's part of the frame: takes the object off the open-device list, and
// out of the pending slot, under the library lock (which the caller may
// already hold). Objects the frame does not know are left alone.
void ForgetDevice(CVelDev* device);

// Number of device objects handed out and not yet destroyed.
size_t OpenDeviceCount();

// The device object waiting in the pending slot (a candidate the last open
// rejected), or null.
const CVelDev* PendingDevice();

}  // namespace ordwen
