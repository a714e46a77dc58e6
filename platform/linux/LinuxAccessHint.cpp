/*
 * After the library fails to open any reader, this code works out why again: ReaderAccessHint
 * walks the whole SCSI disks from the sysfs tree and keeps those under a USB device with the
 * reader vendor ID. It tries the library's own open and asks about CAP_SYS_RAWIO only once that
 * open succeeds. Both system calls go through AccessProbeCalls so tests can script them.
 * CLinuxAccessHintPort serialises the probe with a mutex and prints at most one hint per port.
 */
#include "LinuxAccessHint.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "DeviceTypes.h"

namespace ordwen {
namespace linuxports {
namespace {

constexpr const char* kProcessStatus = "/proc/self/status";
constexpr const char* kEffectiveCapabilities = "CapEff:";
constexpr unsigned kCapSysRawIo = 17;
constexpr int kHexBase = 16;
constexpr const char* kVendorIdFile = "idVendor";
// The library reads the same variable to choose its emulator backend.
constexpr const char* kEmulatorVariable = "ORDWEN_EMULATOR";
// The library's own open of a reader's node.
constexpr int kOpenFlags = O_RDWR | O_NONBLOCK | O_CLOEXEC;

constexpr const char* kHintStart = "tarvolin: no reader could be opened for lack of permission: ";
constexpr const char* kHintEnd = ". Run as root, or see the README (Linux) for a udev rule and CAP_SYS_RAWIO.";

// Reads the CapEff line as a hex mask and tests bit kCapSysRawIo, so a mask of 20000 hex gives
// true. A status file that is missing or has no such line gives false.
bool ProcessHasRawIo() {
    std::ifstream status(kProcessStatus);
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, std::char_traits<char>::length(kEffectiveCapabilities), kEffectiveCapabilities) != 0) {
            continue;
        }
        const unsigned long long mask =
            std::strtoull(line.c_str() + std::char_traits<char>::length(kEffectiveCapabilities), nullptr, kHexBase);
        return (mask >> kCapSysRawIo) & 1u;
    }
    return false;
}

// True only when idVendor is wholly hex digits equal to the reader vendor ID. Any character left
// after the digits fails the *end test. An empty value would leave end on its terminator, hence
// the separate empty test.
bool IsReaderUsbDevice(const std::string& usbDevice) {
    std::string vendor;
    if (!CSysfsTree::ReadAttribute((std::filesystem::path(usbDevice) / kVendorIdFile).string(), vendor)) return false;
    char* end = nullptr;
    const unsigned long id = std::strtoul(vendor.c_str(), &end, kHexBase);
    return !vendor.empty() && *end == '\0' && id == kVelUsbVendorId;
}

}  // namespace

AccessProbeCalls NativeAccessProbeCalls() {
    AccessProbeCalls calls;
    calls.open = [](const char* path, int flags) { return ::open(path, flags); };
    calls.hasRawIo = &ProcessHasRawIo;
    return calls;
}

std::string ReaderAccessHint(const CSysfsTree& tree, const AccessProbeCalls& calls) {
    std::vector<SysfsDevice> disks;
    tree.ListScsiDisks(disks);
    for (const SysfsDevice& disk : disks) {
        if (disk.nodePath.empty() || !IsReaderUsbDevice(tree.UsbDeviceAbove(disk.directory))) continue;
        const int fd = calls.open(disk.nodePath.c_str(), kOpenFlags);
        // Only a permission error names this node. Any other failure, such as a vanished node,
        // moves on to the next disk.
        if (fd < 0) {
            if (errno == EACCES || errno == EPERM) {
                return kHintStart + disk.nodePath + " cannot be opened for reading and writing" + kHintEnd;
            }
            continue;
        }
        ::close(fd);
        if (!calls.hasRawIo()) {
            return kHintStart + disk.nodePath + " takes vendor commands only with CAP_SYS_RAWIO" + kHintEnd;
        }
    }
    return std::string();
}

CLinuxAccessHintPort::CLinuxAccessHintPort(CSysfsTree tree, AccessProbeCalls calls, std::FILE* out)
    : m_tree(std::move(tree)), m_calls(std::move(calls)), m_out(out) {}

void CLinuxAccessHintPort::ExplainNoReader() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_told is set only after a hint is printed, so a call that found nothing probes the tree
    // again next time.
    if (m_told) return;
    const char* emulator = std::getenv(kEmulatorVariable);
    if (emulator != nullptr && emulator[0] != '\0') return;
    const std::string hint = ReaderAccessHint(m_tree, m_calls);
    if (hint.empty()) return;
    std::fprintf(m_out, "%s\n", hint.c_str());
    std::fflush(m_out);
    m_told = true;
}

}  // namespace linuxports

std::unique_ptr<IAccessHintPort> CreateNativeAccessHintPort() {
    return std::make_unique<linuxports::CLinuxAccessHintPort>(
        linuxports::CSysfsTree(linuxports::kSystemSysRoot, linuxports::kSystemDevRoot), linuxports::NativeAccessProbeCalls(),
        stderr);
}

}  // namespace ordwen
