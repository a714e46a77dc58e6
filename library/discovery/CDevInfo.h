// The volume and drive queries on top of the search state: the interfaces of
// a class below a device node, and the mapping of a drive letter to them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CDevFind.h"

namespace ordwen {

// One enumerated interface: its device node and its path (the interface detail).
struct InterfaceRecord {
    DevNode node = 0;
    std::wstring path;
};

constexpr int32_t kNoDriveIndex = -1;
constexpr int32_t kDriveLetterCount = 26;

class CDevInfo : public CDevFind {
public:
    explicit CDevInfo(IDevicePort* port) : CDevFind(port) {}
    virtual ~CDevInfo() = default;

    uint32_t logicalDrives = 0;            // bit 0 = drive A
    std::vector<InterfaceRecord> interfaces;  // in enumeration order

    // Appends every interface of the class from position 0 on; stops at the
    // end or at the first interface whose detail cannot be read. False only
    // when the class cannot be enumerated.
    bool ListInterfaces(const Guid& interfaceClass);
    // Keeps only the records that have node among their ancestors.
    void KeepInterfacesUnder(DevNode node);
    // True when the volume mounted at the drive (letter 'A'..'Z') is one of the
    // listed interfaces, through the mounted-devices mapping.
    bool MatchDriveVolume(wchar_t letter);
    // Index 0..25 of the first removable drive whose volume lies below node, or
    // kNoDriveIndex. Fills logicalDrives and interfaces.
    int32_t FindDriveIndex(DevNode node);
};

}  // namespace ordwen
