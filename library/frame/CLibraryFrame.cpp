#include "frame/CLibraryFrame.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <new>

#include "device/CVelDev.h"
#include "discovery/CVelInfo.h"
#include "discovery/VelDeviceCheck.h"

namespace ordwen {
namespace {

struct LibraryState {
    std::atomic<int32_t> attachCount{0};
    std::unique_ptr<IDevicePort> ownedPort;
    IDevicePort* port = nullptr;
    std::unique_ptr<CVelInfo> finder;
    // Recursive: an open destroys a leftover pending device, and Destroy takes
    // the lock again to leave the open-device list.
    std::unique_ptr<std::recursive_mutex> lock;
    CVelDev* pending = nullptr;
    std::list<CVelDev*> openDevices;
};

// Created by the first attach and released after the last detach. A plain
// pointer, constant-initialised: the entry point may run before or after the
// module's other static initialisers and destructors.
LibraryState* g_pLibraryState = nullptr;

// Holds the library lock when the library is attached; a detached library has
// no lock and nothing to serialise.
class CFrameLock {
public:
    CFrameLock() : m_lock(g_pLibraryState != nullptr ? g_pLibraryState->lock.get() : nullptr) {
        if (m_lock != nullptr) m_lock->lock();
    }
    ~CFrameLock() {
        if (m_lock != nullptr) m_lock->unlock();
    }
    CFrameLock(const CFrameLock&) = delete;
    CFrameLock& operator=(const CFrameLock&) = delete;

private:
    std::recursive_mutex* m_lock;
};

void DestroyPending(LibraryState& state) {
    if (state.pending == nullptr) return;
    CVelDev* leftover = state.pending;
    state.pending = nullptr;
    leftover->Destroy();
}

// A new device object in the pending slot for what the finder found last. The
// open's result goes into handle unchecked: a device that cannot be opened is
// still handed out, and its commands fail in the transport.
bool CreatePending(LibraryState& state) {
    CVelDev* device = new (std::nothrow) CVelDev(state.port);
    if (device == nullptr) return false;
    device->devicePath = state.finder->devicePath;
    device->devInst = state.finder->devInst;
    device->handle = state.port->OpenDevicePath(device->devicePath);
    state.pending = device;
    return true;
}

const Guid* InterfaceClassOf(uint32_t deviceType) {
    switch (deviceType) {
        case kTypeUsbDev: return &kGuidDevInterfaceUsbDevice;
        case kTypeVelUsbStor: return &kGuidVelUsbStorClass;
        case kTypeVelPcieStor: return &kGuidVelPcieStorClass;
        case kTypeScReader: return &kGuidVelSmartCardClass;
        default: return nullptr;
    }
}

// Codes 2 and 4: every disk the search offers is opened and checked; each
// pass first destroys the candidate the previous one rejected, so a failed
// open leaves nothing behind. The caller's index changes only on success.
bool SearchVelDisk(LibraryState& state, uint32_t deviceType, int32_t& index) {
    int32_t position = index;
    for (;;) {
        DestroyPending(state);
        const bool found = deviceType == kTypeVelUsbDisk ? state.finder->FindUsbDisk(position)
                                                         : state.finder->FindPcieDisk(position);
        if (!found) return false;
        if (!CreatePending(state)) return false;
        if (IsVelDevice(*state.pending)) {
            index = position;
            return true;
        }
        ++position;
    }
}

bool Search(LibraryState& state, uint32_t deviceType, int32_t& index) {
    switch (deviceType) {
        case kTypeUsbDisk:
            return state.finder->FindUsbDisk(index) && CreatePending(state);
        case kTypeVelUsbDisk:
        case kTypeVelPcieDisk:
            return SearchVelDisk(state, deviceType, index);
        default: {
            const Guid* interfaceClass = InterfaceClassOf(deviceType);
            return interfaceClass != nullptr && state.finder->FindInterface(*interfaceClass, index) &&
                   CreatePending(state);
        }
    }
}

// Undoes a refused attach; the last one also releases the state.
bool RefuseAttach(LibraryState& state) {
    if (--state.attachCount == 0) {
        state.finder.reset();
        state.ownedPort.reset();
        state.port = nullptr;
        delete g_pLibraryState;
        g_pLibraryState = nullptr;
    }
    return false;
}

bool AttachCommon(std::unique_ptr<IDevicePort> ownedPort, IDevicePort* port) {
    if (g_pLibraryState == nullptr) {
        g_pLibraryState = new (std::nothrow) LibraryState;
        if (g_pLibraryState == nullptr) return false;
    }
    LibraryState& state = *g_pLibraryState;
    ++state.attachCount;
    if (state.port == nullptr) {
        if (port == nullptr) return RefuseAttach(state);
        state.ownedPort = std::move(ownedPort);
        state.port = port;
    }
    if (!state.finder) {
        state.finder.reset(new (std::nothrow) CVelInfo(state.port));
        if (!state.finder) return RefuseAttach(state);
    }
    if (!state.lock) {
        state.lock.reset(new (std::nothrow) std::recursive_mutex);
        if (!state.lock) return RefuseAttach(state);
    }
    return true;
}

}  // namespace

bool IsDeviceTypeCode(uint32_t deviceType) {
    switch (deviceType) {
        case kTypeUsbDisk:
        case kTypeVelUsbDisk:
        case kTypeVelPcieDisk:
        case kTypeUsbDev:
        case kTypeVelUsbStor:
        case kTypeVelPcieStor:
        case kTypeScReader: return true;
        default: return false;
    }
}

bool AttachLibrary(std::unique_ptr<IDevicePort> port) {
    IDevicePort* raw = port.get();
    return AttachCommon(std::move(port), raw);
}

bool AttachLibraryWithPort(IDevicePort* port) { return AttachCommon(nullptr, port); }

void DetachLibrary() {
    if (g_pLibraryState == nullptr) return;
    LibraryState& state = *g_pLibraryState;
    if (--state.attachCount != 0) return;

    // Take everything out under the lock, then let the lock go before the
    // objects are freed: with no lock, Destroy's list removal is skipped.
    std::list<CVelDev*> leftovers;
    CVelDev* pending = nullptr;
    {
        CFrameLock hold;
        leftovers.swap(state.openDevices);
        pending = state.pending;
        state.pending = nullptr;
    }
    state.lock.reset();
    state.finder.reset();
    if (pending != nullptr) pending->Destroy();
    for (CVelDev* device : leftovers) device->Destroy();
    // The port goes last: destroying a device object closes its OS handle
    // through it.
    state.ownedPort.reset();
    state.port = nullptr;
    delete g_pLibraryState;
    g_pLibraryState = nullptr;
}

int32_t OpenDevice(uint32_t deviceType, int32_t* index, uintptr_t* device) {
    if (device != nullptr) *device = 0;
    if (g_pLibraryState == nullptr) return IsDeviceTypeCode(deviceType) ? kOpenNotFound : kOpenBadType;
    LibraryState& state = *g_pLibraryState;
    CFrameLock hold;
    DestroyPending(state);
    if (!IsDeviceTypeCode(deviceType)) return kOpenBadType;
    if (index == nullptr || device == nullptr || !state.finder) return kOpenNotFound;

    if (!Search(state, deviceType, *index)) return kOpenNotFound;

    CVelDev* opened = state.pending;
    opened->deviceType = deviceType;
    state.openDevices.push_back(opened);
    state.pending = nullptr;
    *device = reinterpret_cast<uintptr_t>(opened->PrimaryFace());
    return kOpenOk;
}

void ForgetDevice(CVelDev* device) {
    if (g_pLibraryState == nullptr) return;
    LibraryState& state = *g_pLibraryState;
    CFrameLock hold;
    if (state.pending == device) state.pending = nullptr;
    auto it = std::find(state.openDevices.begin(), state.openDevices.end(), device);
    if (it != state.openDevices.end()) state.openDevices.erase(it);
}

size_t OpenDeviceCount() {
    CFrameLock hold;
    return g_pLibraryState != nullptr ? g_pLibraryState->openDevices.size() : 0;
}

const CVelDev* PendingDevice() {
    CFrameLock hold;
    return g_pLibraryState != nullptr ? g_pLibraryState->pending : nullptr;
}

}  // namespace ordwen
