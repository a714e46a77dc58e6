// The search state and the searches of the opens: disks below USB or behind
// the PCIe reader driver, and the interface at one position of a class.
#pragma once

#include <cstdint>
#include <string>

#include "IDevicePort.h"

namespace ordwen {

class CDevFind {
public:
    explicit CDevFind(IDevicePort* port) : m_port(port) {}

    // Node and path of the interface found last; a new find replaces both.
    DevNode devInst = 0;
    std::wstring devicePath;
    // The ancestor under test during the USB-ancestor check.
    DevNode ancestorNode = 0;

    // Disk interfaces from index on: the first below a USB device node, or with
    // "USBSTOR" in its path. index is advanced in place past every disk that
    // does not match; when nothing is found it holds the number enumerated.
    bool FindUsbDisk(int32_t& index);
    // As FindUsbDisk, but a disk matches only with "PCISTOR" in its path.
    bool FindPcieDisk(int32_t& index);
    // Only the interface at exactly this position of the class; no other check.
    bool FindInterface(const Guid& interfaceClass, int32_t position);

    // True when some ancestor of node (not node itself) is the node of a
    // present USB device interface.
    bool HasUsbDeviceAncestor(DevNode node);
    // True when ancestorNode is the node of a present USB device interface.
    bool IsUsbDeviceNode();

    IDevicePort* Port() const { return m_port; }

private:
    enum class DiskKind { Usb, Pcie };
    bool FindDisk(int32_t& index, DiskKind kind);
    void Store(const std::wstring& path, DevNode node);

    IDevicePort* m_port;
};

// Upper case of a-z only: the names the searches compare (enumerator names,
// volume paths) are plain ASCII.
wchar_t UpperAscii(wchar_t c);

// True when an upper-cased copy of path contains upperNeedle.
bool PathContainsUpper(const std::wstring& path, const wchar_t* upperNeedle);

}  // namespace ordwen
