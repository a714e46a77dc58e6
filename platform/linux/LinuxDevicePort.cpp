#include "LinuxDevicePort.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "Utf8Text.h"

namespace ordwen {
namespace linuxports {
namespace {


// Closing the descriptor is all there is to release; it must not reach a
// program the tool starts, as a Windows handle does not.
constexpr int kOpenFlags = O_RDWR | O_NONBLOCK | O_CLOEXEC;

bool IsDescriptor(OsHandle handle) { return handle >= 0 && handle <= OsHandle(INT32_MAX); }

}  // namespace

// One enumeration: the devices of the class as they were when it was opened.
struct CLinuxDevicePort::ClassSet {
    std::vector<SysfsDevice> devices;
};

LinuxDeviceCalls NativeDeviceCalls() {
    LinuxDeviceCalls calls;
    calls.open = [](const char* path, int flags) { return ::open(path, flags); };
    calls.ioctl = [](int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); };
    return calls;
}

CLinuxDevicePort::CLinuxDevicePort(std::string sysRoot, std::string devRoot, LinuxDeviceCalls calls)
    : m_tree(std::move(sysRoot), std::move(devRoot)), m_calls(std::move(calls)) {}

CLinuxDevicePort::~CLinuxDevicePort() = default;

DevNode CLinuxDevicePort::NodeOf(const std::string& directory) {
    auto it = m_nodes.find(directory);
    if (it != m_nodes.end()) return it->second;
    m_directories.push_back(directory);
    const DevNode node = static_cast<DevNode>(m_directories.size());
    m_nodes.emplace(directory, node);
    return node;
}

DeviceSet CLinuxDevicePort::OpenClassSet(const Guid& interfaceClass) {
    auto set = std::make_unique<ClassSet>();
    SysfsListing listing = SysfsListing::Absent;
    if (interfaceClass == kGuidDevInterfaceDisk) {
        listing = m_tree.ListScsiDisks(set->devices);
    } else if (interfaceClass == kGuidDevInterfaceUsbDevice) {
        listing = m_tree.ListUsbDevices(set->devices);
    }
    // A class without devices is an empty set, as the system gives for a
    // class nothing exposes; only a tree that cannot be read is no set.
    if (listing == SysfsListing::Unreadable) return nullptr;
    if (listing == SysfsListing::Absent) set->devices.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    ClassSet* key = set.get();
    m_sets.emplace(key, std::move(set));
    return key;
}

InterfaceLookup CLinuxDevicePort::GetInterface(DeviceSet set, uint32_t position, std::wstring& path, DevNode& node) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sets.find(static_cast<ClassSet*>(set));
    if (it == m_sets.end() || position >= it->second->devices.size()) return InterfaceLookup::NoInterface;
    const SysfsDevice& device = it->second->devices[position];
    if (device.nodePath.empty()) return InterfaceLookup::NoDetail;
    path = Utf8ToWide(device.nodePath);
    node = NodeOf(device.directory);
    return InterfaceLookup::Found;
}

void CLinuxDevicePort::CloseClassSet(DeviceSet set) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sets.erase(static_cast<ClassSet*>(set));
}

bool CLinuxDevicePort::GetParent(DevNode node, DevNode& parent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (node == 0 || node > m_directories.size()) return false;
    std::string directory;
    if (!m_tree.ParentDirectory(m_directories[node - 1], directory)) return false;
    parent = NodeOf(directory);
    return true;
}

OsHandle CLinuxDevicePort::OpenDevicePath(const std::wstring& path) {
    const int fd = m_calls.open(WideToUtf8(path).c_str(), kOpenFlags);
    if (fd < 0) return kInvalidOsHandle;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return kInvalidOsHandle;
    }
    return fd;
}

bool CLinuxDevicePort::CloseDeviceHandle(OsHandle handle) {
    if (!IsDescriptor(handle)) return false;
    return ::close(static_cast<int>(handle)) == 0;
}

int CLinuxDevicePort::DeviceControl(OsHandle handle, uint32_t controlCode, void* input, uint32_t inputLength,
                                    void* output, uint32_t outputLength, uint32_t* bytesReturned) {
    if (!IsDescriptor(handle)) {
        errno = EBADF;
        return 0;
    }
    // The request's Lun has no SG_IO counterpart: a node is one logical
    // unit, and each unit of a reader is a disk of its own here.
    if (controlCode == kIoctlScsiPassThrough || controlCode == kIoctlScsiPassThroughDirect) {
        return SendPassThroughBySgIo(static_cast<int>(handle), controlCode == kIoctlScsiPassThroughDirect, input,
                                     inputLength, output, outputLength, bytesReturned, m_calls.ioctl);
    }
    errno = ENOTTY;
    return 0;
}

uint32_t CLinuxDevicePort::GetLogicalDrives() { return 0; }

uint32_t CLinuxDevicePort::GetDriveType(const std::wstring&) { return kDriveNoRootDir; }

bool CLinuxDevicePort::GetVolumeNameForMountPoint(const std::wstring&, wchar_t*, uint32_t) { return false; }

bool CLinuxDevicePort::ReadMountedDevicesValue(const std::wstring&, uint8_t*, uint32_t) { return false; }

}  // namespace linuxports

std::unique_ptr<IDevicePort> CreateNativeDevicePort() {
    return std::make_unique<linuxports::CLinuxDevicePort>(linuxports::kSystemSysRoot, linuxports::kSystemDevRoot,
                                                          linuxports::NativeDeviceCalls());
}

}  // namespace ordwen
