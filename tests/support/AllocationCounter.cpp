// Replaces the global allocation functions with ones that count while a test
// asks them to. The replacements live in the same object file as Start, so a
// program that uses the counter always links them.

#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Counting is on only between Start and Stop; the flag is read with relaxed ordering on every
// allocation.
std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_allocations{0};
// This is the pause depth of this thread. Pauses nest, so an allocation is counted only when no
// Pause is alive on the allocating thread.
thread_local int t_paused = 0;

// The count is taken before malloc, so a request that fails still adds one. A zero-byte request
// asks malloc for one byte, so each call returns a distinct non-null block.
void* CountedAllocation(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed) && t_paused == 0) g_allocations.fetch_add(1);
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block) throw std::bad_alloc();
    return block;
}

}  // namespace

void* operator new(std::size_t size) { return CountedAllocation(size); }
void* operator new[](std::size_t size) { return CountedAllocation(size); }
// The nothrow forms turn the bad_alloc of a failed malloc into nullptr.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return CountedAllocation(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// Every form of new takes its memory from malloc, so every form of delete frees it; the sized
// forms ignore the size.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace alloccount {

// The count is cleared before counting starts, so the first counted allocation makes it one.
void Start() {
    g_allocations = 0;
    g_counting = true;
}
// Counting stops before the count is read, so later allocations on this thread do not change the
// figure returned.
std::size_t Stop() {
    g_counting = false;
    return g_allocations.load();
}
// This reads the count without stopping it; while counting is on, another thread may still raise
// it.
std::size_t Count() { return g_allocations.load(); }

namespace {

using ordwen::DevNode;
using ordwen::DeviceSet;
using ordwen::Guid;
using ordwen::InterfaceLookup;
using ordwen::OsHandle;

// A Pause raises the depth only on the thread that builds it and lowers it when it is destroyed.
// Other threads go on counting.
struct Pause {
    Pause() { ++t_paused; }
    ~Pause() { --t_paused; }
};

// Each override holds a Pause across the inner call, so allocations the inner port makes,
// including those that fill `path` or build a return value, stay out of the count.
class CPausingPort : public ordwen::IDevicePort {
public:
    explicit CPausingPort(std::unique_ptr<ordwen::IDevicePort> inner) : m_inner(std::move(inner)) {}

    DeviceSet OpenClassSet(const Guid& interfaceClass) override {
        Pause p;
        return m_inner->OpenClassSet(interfaceClass);
    }
    InterfaceLookup GetInterface(DeviceSet set, uint32_t position, std::wstring& path, DevNode& node) override {
        Pause p;
        return m_inner->GetInterface(set, position, path, node);
    }
    void CloseClassSet(DeviceSet set) override {
        Pause p;
        m_inner->CloseClassSet(set);
    }
    bool GetParent(DevNode node, DevNode& parent) override {
        Pause p;
        return m_inner->GetParent(node, parent);
    }
    OsHandle OpenDevicePath(const std::wstring& path) override {
        Pause p;
        return m_inner->OpenDevicePath(path);
    }
    bool CloseDeviceHandle(OsHandle handle) override {
        Pause p;
        return m_inner->CloseDeviceHandle(handle);
    }
    int DeviceControl(OsHandle handle, uint32_t controlCode, void* input, uint32_t inputLength, void* output,
                      uint32_t outputLength, uint32_t* bytesReturned) override {
        Pause p;
        return m_inner->DeviceControl(handle, controlCode, input, inputLength, output, outputLength, bytesReturned);
    }
    uint32_t GetLogicalDrives() override {
        Pause p;
        return m_inner->GetLogicalDrives();
    }
    uint32_t GetDriveType(const std::wstring& rootPath) override {
        Pause p;
        return m_inner->GetDriveType(rootPath);
    }
    bool GetVolumeNameForMountPoint(const std::wstring& rootPath, wchar_t* name, uint32_t capacityChars) override {
        Pause p;
        return m_inner->GetVolumeNameForMountPoint(rootPath, name, capacityChars);
    }
    bool ReadMountedDevicesValue(const std::wstring& valueName, uint8_t* data, uint32_t capacityBytes) override {
        Pause p;
        return m_inner->ReadMountedDevicesValue(valueName, data, capacityBytes);
    }

private:
    std::unique_ptr<ordwen::IDevicePort> m_inner;
};

}  // namespace

std::unique_ptr<ordwen::IDevicePort> WrapPaused(std::unique_ptr<ordwen::IDevicePort> inner) {
    // An empty inner port gives an empty result, not a wrapper around nothing.
    if (!inner) return nullptr;
    return std::make_unique<CPausingPort>(std::move(inner));
}

}  // namespace alloccount
