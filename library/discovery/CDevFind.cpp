/*
 * Searches the present device interfaces through IDevicePort. Each search opens its own CClassSet
 * and releases it when the search returns. FindUsbDisk and FindPcieDisk share FindDisk, and
 * FindInterface looks at a single position. A hit copies the interface's path and node into
 * devicePath and devInst through Store. The USB test walks up the parents of a disk node; for each
 * ancestor it writes ancestorNode before IsUsbDeviceNode reads it.
 */
#include "discovery/CDevFind.h"

#include "discovery/CClassSet.h"

namespace ordwen {
namespace {

constexpr const wchar_t* kUsbStorEnumerator = L"USBSTOR";
constexpr const wchar_t* kPciStorEnumerator = L"PCISTOR";

}  // namespace

// Only a to z change. Any other character, including non-ASCII, passes through as is.
wchar_t UpperAscii(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool PathContainsUpper(const std::wstring& path, const wchar_t* upperNeedle) {
    std::wstring upper(path);
    for (wchar_t& c : upper) c = UpperAscii(c);
    return upper.find(upperNeedle) != std::wstring::npos;
}

void CDevFind::Store(const std::wstring& path, DevNode node) {
    devicePath = path;
    devInst = node;
}

bool CDevFind::FindDisk(int32_t& index, DiskKind kind) {
    CClassSet disks(m_port, kGuidDevInterfaceDisk);
    if (!disks.IsOpen()) return false;
    for (;;) {
        std::wstring path;
        DevNode node = 0;
        const InterfaceLookup lookup = disks.At(static_cast<uint32_t>(index), path, node);
        // No interface: the enumeration is over. No detail: the search ends
        // here even if a later position would match.
        if (lookup != InterfaceLookup::Found) return false;

        // A USB disk matches either through its parent chain or through "USBSTOR" anywhere in its
        // upper-cased path. A PCIe disk matches only by "PCISTOR".
        const bool match = kind == DiskKind::Usb
                               ? (HasUsbDeviceAncestor(node) || PathContainsUpper(path, kUsbStorEnumerator))
                               : PathContainsUpper(path, kPciStorEnumerator);
        if (match) {
            Store(path, node);
            return true;
        }
        // This advances the caller's variable. If the enumeration ends without a match, index is
        // left at the first position that had no interface.
        ++index;
    }
}

bool CDevFind::FindUsbDisk(int32_t& index) { return FindDisk(index, DiskKind::Usb); }

bool CDevFind::FindPcieDisk(int32_t& index) { return FindDisk(index, DiskKind::Pcie); }

bool CDevFind::FindInterface(const Guid& interfaceClass, int32_t position) {
    CClassSet set(m_port, interfaceClass);
    std::wstring path;
    DevNode node = 0;
    // No IsOpen check is needed because At on a closed set reports NoInterface, which makes the
    // search fail.
    if (set.At(static_cast<uint32_t>(position), path, node) != InterfaceLookup::Found) return false;
    Store(path, node);
    return true;
}

bool CDevFind::HasUsbDeviceAncestor(DevNode node) {
    DevNode current = node;
    DevNode parent = 0;
    while (m_port->GetParent(current, parent)) {
        // Must be set before IsUsbDeviceNode runs, because that method compares against this field
        // rather than taking an argument.
        ancestorNode = parent;
        if (IsUsbDeviceNode()) return true;
        current = parent;
    }
    return false;
}

bool CDevFind::IsUsbDeviceNode() {
    // A fresh enumeration is opened for each ancestor tested, so the cost grows with depth times
    // the number of USB devices present.
    CClassSet usbDevices(m_port, kGuidDevInterfaceUsbDevice);
    for (uint32_t position = 0;; ++position) {
        std::wstring path;
        DevNode node = 0;
        if (usbDevices.At(position, path, node) != InterfaceLookup::Found) return false;
        if (node == ancestorNode) return true;
    }
}

}  // namespace ordwen
