/*
 * Maps a device node to the index of the drive letter mounted on it. FindDriveIndex reads the
 * logical-drive bitmask and collects every volume interface into interfaces. It then keeps only
 * those below the node. For each present removable letter, MatchDriveVolume looks up the mount
 * point's volume name, reshapes it into the MountedDevices value name, and reads that value. It
 * decodes the stored device path and compares it, case-insensitively, with the kept interface
 * paths. The first matching letter gives the index, with 0 standing for A. ListInterfaces appends
 * without clearing, so each lookup needs a fresh object.
 */
#include "discovery/CDevInfo.h"

#include <algorithm>

#include "discovery/CClassSet.h"

namespace ordwen {
namespace {

// Buffers of the volume-name query and of the mounted-devices value.
constexpr uint32_t kVolumeNameCapacityChars = 260;
// A byte capacity: room for 130 UTF-16 units of the stored device path.
constexpr uint32_t kMountedValueCapacityBytes = 260;
// "\\?\Volume{...}\" is 49 characters; the registry's value names and data
// differ from the enumeration's form in the second character and the
// trailing backslash.
constexpr size_t kMountedNameLength = 48;
// Index of the character that differs between the two forms: position 1, the character after the
// leading backslash.
constexpr size_t kFormCharIndex = 1;

std::wstring RootPath(wchar_t letter) {
    std::wstring root;
    root += letter;
    root += L":\\";
    return root;
}

bool EqualIgnoringCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    }
    return true;
}

// The value's data is UTF-16LE text, not necessarily terminated within the
// buffer; wchar_t is wider than 16 bits on some platforms.
std::wstring DecodeUtf16Le(const uint8_t* data, uint32_t sizeBytes) {
    std::wstring text;
    // Reads whole byte pairs only, so an odd final byte is dropped. For example, bytes 0x45 0x00
    // give L'E'.
    for (uint32_t i = 0; i + 1 < sizeBytes; i += 2) {
        const wchar_t c = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
        if (c == 0) break;
        text += c;
    }
    return text;
}

}  // namespace

bool CDevInfo::ListInterfaces(const Guid& interfaceClass) {
    CClassSet set(Port(), interfaceClass);
    // On failure, interfaces is left as it was. FindDriveIndex ignores this result, so an unlisted
    // class just means no letter matches.
    if (!set.IsOpen()) return false;
    for (uint32_t position = 0;; ++position) {
        InterfaceRecord record;
        if (set.At(position, record.path, record.node) != InterfaceLookup::Found) break;
        interfaces.push_back(std::move(record));
    }
    return true;
}

void CDevInfo::KeepInterfacesUnder(DevNode node) {
    IDevicePort* port = Port();
    // A record is removed unless some strict ancestor of its node equals node. A record whose own
    // node is node is removed too.
    auto notBelow = [port, node](const InterfaceRecord& record) {
        DevNode current = record.node;
        DevNode parent = 0;
        while (port->GetParent(current, parent)) {
            if (parent == node) return false;
            current = parent;
        }
        return true;
    };
    interfaces.erase(std::remove_if(interfaces.begin(), interfaces.end(), notBelow), interfaces.end());
}

bool CDevInfo::MatchDriveVolume(wchar_t letter) {
    wchar_t volumeName[kVolumeNameCapacityChars] = {};
    if (!Port()->GetVolumeNameForMountPoint(RootPath(letter), volumeName, kVolumeNameCapacityChars)) return false;
    // Forces a terminator in case the port filled the whole buffer without one.
    volumeName[kVolumeNameCapacityChars - 1] = 0;

    std::wstring valueName(volumeName);
    if (valueName.size() > kMountedNameLength) {
        valueName[kFormCharIndex] = L'?';
        valueName.resize(kMountedNameLength);
    }

    uint8_t data[kMountedValueCapacityBytes] = {};
    // A missing key or value leaves the buffer empty, which matches nothing.
    Port()->ReadMountedDevicesValue(valueName, data, kMountedValueCapacityBytes);
    // Decodes the whole buffer; the zero fill from initialisation stops decoding where the value's
    // data ended.
    std::wstring devicePathOfVolume = DecodeUtf16Le(data, kMountedValueCapacityBytes);
    if (devicePathOfVolume.size() > kMountedNameLength) devicePathOfVolume[kFormCharIndex] = L'\\';
    if (devicePathOfVolume.empty()) return false;

    for (const InterfaceRecord& record : interfaces) {
        // ASCII letters only are folded, and both strings must have the same length.
        if (EqualIgnoringCase(record.path, devicePathOfVolume)) return true;
    }
    return false;
}

int32_t CDevInfo::FindDriveIndex(DevNode node) {
    // Bit i stands for the letter 'A' plus i. For example, bit 4 set means drive E exists.
    logicalDrives = Port()->GetLogicalDrives();
    ListInterfaces(kGuidDevInterfaceVolume);
    KeepInterfacesUnder(node);
    for (int32_t i = 0; i < kDriveLetterCount; ++i) {
        if ((logicalDrives & (1u << i)) == 0) continue;
        const wchar_t letter = static_cast<wchar_t>(L'A' + i);
        // Checks the root path, such as "E:\", so only removable drives are tried.
        if (Port()->GetDriveType(RootPath(letter)) != kDriveRemovable) continue;
        if (MatchDriveVolume(letter)) return i;
    }
    // Also the result when no volume interface lies below the node.
    return kNoDriveIndex;
}

}  // namespace ordwen
