/*
 * Lists the entries of a sysfs class directory under a given root, keeps those a predicate
 * accepts, resolves each to its canonical device directory, and looks up its node under the /dev
 * root from the uevent DEVNAME line. Disks are then sorted by kernel-name order and USB devices by
 * a digit-aware bus order. The parent walk climbs canonical paths toward the resolved devices
 * root. Filesystem calls use their error_code forms, so a missing or vanished entry gives an empty
 * string or false.
 */
#include "SysfsTree.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace ordwen {
namespace linuxports {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBlockClass = "class/block";
constexpr const char* kUsbDevices = "bus/usb/devices";
constexpr const char* kDevicesRoot = "devices";
constexpr const char* kUeventFile = "uevent";
constexpr const char* kDeviceLink = "device";
constexpr const char* kSubsystemLink = "subsystem";
constexpr const char* kPartitionFile = "partition";
constexpr const char* kScsiTypeFile = "type";
constexpr const char* kScsiSubsystem = "scsi";
constexpr const char* kDevNameKey = "DEVNAME";
constexpr const char* kDevTypeKey = "DEVTYPE";
constexpr const char* kUsbDeviceType = "usb_device";

// SCSI peripheral device types the disk driver serves: direct access,
// optical memory, reduced block commands, host-managed zoned.
constexpr int kScsiDiskTypes[] = {0x00, 0x07, 0x0E, 0x14};

// canonical follows every symlink and needs the path to exist; any failure gives an empty string,
// which callers treat as gone.
std::string Resolved(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    return error ? std::string() : canonical.string();
}

// An entry with a partition file is a partition. Otherwise the device link must resolve, its
// subsystem link must end in "scsi", and its type must parse as a whole decimal number found in
// the disk type list.
bool IsScsiDisk(const std::string& entry) {
    std::error_code error;
    if (fs::exists(fs::path(entry) / kPartitionFile, error)) return false;
    const std::string device = Resolved(fs::path(entry) / kDeviceLink);
    if (device.empty()) return false;
    const fs::path subsystem = fs::read_symlink(fs::path(device) / kSubsystemLink, error);
    if (error || subsystem.filename() != kScsiSubsystem) return false;
    std::string type;
    // The empty check is needed because strtol on "" consumes nothing and leaves end at the
    // terminator, which would read as type 0, a disk type.
    if (!CSysfsTree::ReadAttribute((fs::path(device) / kScsiTypeFile).string(), type) || type.empty()) return false;
    char* end = nullptr;
    const long value = std::strtol(type.c_str(), &end, 10);
    // Rejects trailing text such as "0x", which strtol stops short of.
    if (*end != '\0') return false;
    return std::find(std::begin(kScsiDiskTypes), std::end(kScsiDiskTypes), value) != std::end(kScsiDiskTypes);
}

// An entry without a uevent file gives an empty value and is refused.
bool IsUsbDevice(const std::string& entry) { return CSysfsTree::UeventValue(entry, kDevTypeKey) == kUsbDeviceType; }

// Kernel disk names grow in length before they grow in value: sdz, sdaa.
bool KernelDiskOrder(const SysfsDevice& a, const SysfsDevice& b) {
    // Length first puts sdz (3 characters) before sdaa (4); names of equal length fall back to
    // plain string comparison.
    if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
    return a.name < b.name;
}

// Digit runs compare as numbers, so 1-2 comes before 1-10.
bool BusOrder(const SysfsDevice& a, const SysfsDevice& b) {
    // Walks both names in step. For "1-2" against "1-10", the runs 1 and 1 are equal, '-' matches,
    // and then 2 < 10. For "usb1" against "1-1", 'u' and '1' compare as characters, so numbered
    // ports sort before usbN.
    const std::string& x = a.name;
    const std::string& y = b.name;
    size_t i = 0;
    size_t j = 0;
    while (i < x.size() && j < y.size()) {
        if (std::isdigit(static_cast<unsigned char>(x[i])) && std::isdigit(static_cast<unsigned char>(y[j]))) {
            size_t iEnd = i;
            size_t jEnd = j;
            while (iEnd < x.size() && std::isdigit(static_cast<unsigned char>(x[iEnd]))) ++iEnd;
            while (jEnd < y.size() && std::isdigit(static_cast<unsigned char>(y[jEnd]))) ++jEnd;
            // Runs compare by value, so "01" and "1" are equal and the walk goes on.
            const unsigned long xNumber = std::stoul(x.substr(i, iEnd - i));
            const unsigned long yNumber = std::stoul(y.substr(j, jEnd - j));
            if (xNumber != yNumber) return xNumber < yNumber;
            i = iEnd;
            j = jEnd;
        } else {
            if (x[i] != y[j]) return x[i] < y[j];
            ++i;
            ++j;
        }
    }
    // When one name runs out, the one with less left comes first, so "1-1" precedes "1-1.2". Equal
    // names give false, as a strict ordering needs.
    return x.size() - i < y.size() - j;
}

// A component-wise prefix test with no normalisation, so both paths should be canonical. It is
// true only when path is strictly longer than root.
bool IsBelow(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r) return false;
    }
    return p != path.end();
}

}  // namespace

CSysfsTree::CSysfsTree(std::string sysRoot, std::string devRoot)
    : m_sysRoot(std::move(sysRoot)), m_devRoot(std::move(devRoot)) {
    // Resolved once. When <sys>/devices is missing this stays empty and ParentDirectory always
    // fails.
    m_devicesRoot = Resolved(fs::path(m_sysRoot) / kDevicesRoot);
}

bool CSysfsTree::ReadAttribute(const std::string& file, std::string& value) {
    std::ifstream in(file);
    if (!in) return false;
    std::string line;
    std::getline(in, line);
    // Only badbit counts as failure. An empty file leaves just failbit set and yields true with an
    // empty value.
    if (in.bad()) return false;
    const size_t first = line.find_first_not_of(" \t\r");
    const size_t last = line.find_last_not_of(" \t\r");
    // last is valid whenever first is, since both searches see the same non-blank character.
    value = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
    return true;
}

std::string CSysfsTree::UeventValue(const std::string& directory, const std::string& key) {
    // A missing uevent file fails the stream, the loop never runs, and the result is empty, the
    // same as an absent key.
    std::ifstream in(fs::path(directory) / kUeventFile);
    // The '=' keeps a key from matching a longer key that starts with it.
    const std::string prefix = key + "=";
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
    }
    return std::string();
}

std::string CSysfsTree::NodePath(const std::string& directory) const {
    const std::string devName = UeventValue(directory, kDevNameKey);
    return devName.empty() ? std::string() : (fs::path(m_devRoot) / devName).string();
}

SysfsListing CSysfsTree::ListClass(const std::string& classDirectory, std::vector<SysfsDevice>& found,
                                   bool (*accept)(const std::string& entry)) const {
    // Cleared first. After a read error midway, found keeps the entries gathered so far.
    found.clear();
    const fs::path directory = fs::path(m_sysRoot) / classDirectory;
    std::error_code error;
    fs::directory_iterator it(directory, error);
    if (error) {
        return error == std::errc::no_such_file_or_directory ? SysfsListing::Absent : SysfsListing::Unreadable;
    }
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return SysfsListing::Unreadable;
        const std::string entry = it->path().string();
        // The predicate gets the unresolved entry path inside the class directory.
        if (!accept(entry)) continue;
        SysfsDevice device;
        device.name = it->path().filename().string();
        device.directory = Resolved(it->path());
        if (device.directory.empty()) continue;  // gone since the listing
        device.nodePath = NodePath(device.directory);
        found.push_back(std::move(device));
    }
    // Catches a failed increment that also ended the loop, which the in-loop check would miss.
    if (error) return SysfsListing::Unreadable;
    return SysfsListing::Listed;
}

SysfsListing CSysfsTree::ListScsiDisks(std::vector<SysfsDevice>& disks) const {
    const SysfsListing listing = ListClass(kBlockClass, disks, &IsScsiDisk);
    // Sorted even when the listing failed, so a partial list is still ordered.
    std::sort(disks.begin(), disks.end(), &KernelDiskOrder);
    return listing;
}

SysfsListing CSysfsTree::ListUsbDevices(std::vector<SysfsDevice>& devices) const {
    const SysfsListing listing = ListClass(kUsbDevices, devices, &IsUsbDevice);
    std::sort(devices.begin(), devices.end(), &BusOrder);
    return listing;
}

// The walk stops once a path is no longer strictly below the root, so the devices root itself is
// never returned.
bool CSysfsTree::ParentDirectory(const std::string& directory, std::string& parent) const {
    if (m_devicesRoot.empty()) return false;
    const fs::path root(m_devicesRoot);
    fs::path current(directory);
    if (!IsBelow(current, root)) return false;
    // Glue directories such as the "block" between a SCSI device and its
    // disk have no uevent; they are not devices and are passed over.
    for (current = current.parent_path(); IsBelow(current, root); current = current.parent_path()) {
        std::error_code error;
        if (fs::exists(current / kUeventFile, error)) {
            parent = current.string();
            return true;
        }
    }
    return false;
}

// The starting directory is not tested, only the devices above it. A USB interface is passed over
// because its DEVTYPE differs.
std::string CSysfsTree::UsbDeviceAbove(const std::string& directory) const {
    std::string current = directory;
    std::string parent;
    while (ParentDirectory(current, parent)) {
        if (IsUsbDevice(parent)) return parent;
        current = parent;
    }
    return std::string();
}

}  // namespace linuxports
}  // namespace ordwen
