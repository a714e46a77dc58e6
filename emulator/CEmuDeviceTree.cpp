/*
 * Turns the world into the picture the system's enumeration calls see. Build clears every map and
 * adds fixed host, hub, bridge and controller nodes and a system drive. It then walks present
 * readers and all foreign disks, giving each a block of node numbers, a path per interface class
 * and a parent chain. Disk-type attachments also get volumes with drive letters and
 * mounted-devices values. Interfaces collect by class in building_ and are frozen into shared
 * immutable lists at the end of Build, so sets opened earlier keep their old lists; path and
 * value-name lookups go through upper-cased keys and ignore case.
 */
#include "CEmuDeviceTree.h"

#include <algorithm>
#include <cstdio>

#include "CEmuWorld.h"
#include "EmuText.h"

namespace ordwen {
namespace emu {

namespace {
// Fixed nodes of the emulated machine.
constexpr DevNode kNodeRoot = 1;
constexpr DevNode kNodeUsbHost = 2;
constexpr DevNode kNodeUsbHub = 3;
constexpr DevNode kNodePciBridge = 4;
constexpr DevNode kNodeStorageController = 5;
// Each reader and foreign disk owns a block of nodes: device, disk, volume.
constexpr DevNode kReaderNodeBase = 0x1000;
constexpr DevNode kDiskNodeBase = 0x100000;
constexpr DevNode kNodesPerDevice = 0x10;
constexpr DevNode kDeviceNode = 0, kDiskNode = 1, kVolumeNode = 2;

constexpr wchar_t kSystemDrive = L'C';
// Volume tags fill the last GUID group: a reader's is 0x10000000 plus its index plus the volume
// number shifted 32 bits, a foreign disk's is 0x20000000 plus its index, and tag 0 is the system
// drive.
constexpr uint64_t kReaderVolumeTag = 0x10000000ull;
constexpr uint64_t kDiskVolumeTag = 0x20000000ull;
constexpr int kVolumeTagShift = 32;
constexpr uint16_t kForeignUsbVendor = 0x0951;
constexpr uint16_t kForeignUsbProduct = 0x1666;
constexpr uint16_t kPcieDeviceId = 0x0101;

std::string Lower(const Guid& g) { return ToLowerAscii(GuidText(g)); }

// Four lowercase hex digits, e.g. 0x1666 gives "1666".
std::string Hex4(uint16_t v) {
    char t[8];
    std::snprintf(t, sizeof t, "%04x", v);
    return t;
}

// Fixed GUID prefix with the tag as the last 12 hex digits, e.g. tag 0x110000002 (reader 2, volume
// 1) ends the GUID in 000110000002.
std::string VolumeGuid(uint64_t tag) {
    char t[64];
    std::snprintf(t, sizeof t, "{9e1f5c30-7a2d-11ef-b864-%012llx}", static_cast<unsigned long long>(tag));
    return t;
}

// Revision characters as the storage stack puts them into a path.
std::string PathRevision(const std::string& revision) {
    // Keeps digits, letters and dots, turns other characters into underscores, then lowercases,
    // e.g. "1.0 B" becomes "1.0_b".
    std::string out;
    for (char c : revision) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.';
        out += plain ? c : '_';
    }
    return ToLowerAscii(out);
}
}  // namespace

// Uppercase hex with braces; Lower gives the lowercase form that paths embed.
std::string GuidText(const Guid& g) {
    char t[64];
    std::snprintf(t, sizeof t, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return t;
}

void CEmuDeviceTree::AddInterface(const Guid& interfaceClass, const TreeInterface& item) {
    // byPath_ keeps the last item added for a path; each class keeps its items in add order, and
    // classes stay in the order they first appeared.
    byPath_[ToUpperWide(item.path)] = item;
    for (auto& c : building_)
        if (c.first == interfaceClass) {
            c.second.push_back(item);
            return;
        }
    building_.push_back({interfaceClass, {item}});
}

void CEmuDeviceTree::Build(CEmuWorld& world) {
    classes_.clear();
    building_.clear();
    parents_.clear();
    byPath_.clear();
    drives_.clear();
    mountedDevices_.clear();
    parents_[kNodeUsbHost] = kNodeRoot;
    parents_[kNodeUsbHub] = kNodeUsbHost;
    parents_[kNodePciBridge] = kNodeRoot;
    parents_[kNodeStorageController] = kNodeRoot;
    // Drive C is always present as a fixed drive with volume tag 0, with no device node or
    // mounted-devices value.
    drives_[kSystemDrive] = {kDriveFixed, ToWideAscii("\\\\?\\Volume" + VolumeGuid(0) + "\\")};

    auto addVolume = [this](DevNode diskNode, char letter, uint64_t tag, bool removable, int index,
                            const std::string& serial, DevNode volumeNumber) {
        // Volume v of a disk sits at its block's volume slot plus v and is parented to the disk
        // node.
        const DevNode volumeNode = diskNode - kDiskNode + kVolumeNode + volumeNumber;
        parents_[volumeNode] = diskNode;
        const std::string guid = VolumeGuid(tag);
        const std::string path = "\\\\?\\storage#volume#" + guid + "#" + ToLowerAscii(serial) + "#" +
                                 Lower(kGuidDevInterfaceVolume);
        AddInterface(kGuidDevInterfaceVolume, {ToWideAscii(path), volumeNode, TargetKind::Volume, index});
        // A zero letter gives a volume interface but no drive or mounted-devices entry.
        if (!letter) return;
        const std::string volumeName = "\\\\?\\Volume" + guid + "\\";
        drives_[static_cast<wchar_t>(letter)] = {removable ? kDriveRemovable : kDriveFixed, ToWideAscii(volumeName)};
        // The registry keeps the device path with "\??\" in front.
        std::string data = path;
        data[1] = '?';
        mountedDevices_[ToUpperWide(ToWideAscii("\\??\\Volume" + guid))] = ToWideAscii(data);
    };

    // The vendor's readers first, in the order they were plugged in.
    for (auto& r : world.Readers()) {
        // Readers not present under the current driver state get no nodes, paths or drives.
        if (!r->Present(world.DriverInstalled())) continue;
        const DevNode base = kReaderNodeBase + static_cast<DevNode>(r->Index()) * kNodesPerDevice;
        const DevNode device = base + kDeviceNode, disk = base + kDiskNode;
        const std::string serial = ToLowerAscii(r->Serial());
        const std::string vidPid = "vid_" + Hex4(kVelUsbVendorId) + "&pid_" + Hex4(r->ProductId());
        const std::string revision = PathRevision(r->InquiryRevision());
        const int i = r->Index();
        const bool detail = !r->Faults().noDetail;
        // USB readers also expose a USB device interface on the device node under the hub; other
        // readers hang off the PCI bridge.
        if (r->OnUsb()) {
            parents_[device] = kNodeUsbHub;
            AddInterface(kGuidDevInterfaceUsbDevice,
                         {ToWideAscii("\\\\?\\usb#" + vidPid + "#" + serial + "#" + Lower(kGuidDevInterfaceUsbDevice)),
                          device, TargetKind::UsbDevice, i});
        } else {
            parents_[device] = kNodePciBridge;
        }
        // Vendor-class attachments put the interface on the device node; disk attachments add a
        // disk node below the device and volumes below that.
        switch (r->EffectiveAttach()) {
        case Attach::Stor:
            AddInterface(kGuidVelUsbStorClass,
                         {ToWideAscii("\\\\?\\usb#" + vidPid + "#" + serial + "#" + Lower(kGuidVelUsbStorClass)),
                          device, TargetKind::Reader, i, detail});
            break;
        case Attach::SmartCard:
            AddInterface(kGuidVelSmartCardClass,
                         {ToWideAscii("\\\\?\\usb#" + vidPid + "&mi_00#" + serial + "#" + Lower(kGuidVelSmartCardClass)),
                          device, TargetKind::Reader, i, detail});
            break;
        case Attach::PcieStor:
            AddInterface(kGuidVelPcieStorClass,
                         {ToWideAscii("\\\\?\\pci#ven_" + Hex4(kVelUsbVendorId) + "&dev_" + Hex4(kPcieDeviceId) + "#" +
                                      serial + "#" + Lower(kGuidVelPcieStorClass)),
                          device, TargetKind::Reader, i, detail});
            break;
        case Attach::Disk:
        case Attach::PcieDisk: {
            const std::string enumerator = r->EffectiveAttach() == Attach::Disk ? "usbstor" : "pcistor";
            parents_[disk] = device;
            AddInterface(kGuidDevInterfaceDisk,
                         {ToWideAscii("\\\\?\\" + enumerator + "#disk&ven_brenmoor&prod_card_reader&rev_" + revision +
                                      "#" + serial + "&0#" + Lower(kGuidDevInterfaceDisk)),
                          disk, TargetKind::Reader, i, detail});
            const std::string& letters = r->DriveLetters();
            // At least one volume is made: letters "EF" give volumes 0 and 1 lettered E and F, and
            // an empty string gives one unlettered volume.
            for (size_t v = 0; v < std::max<size_t>(letters.size(), 1); ++v)
                addVolume(disk, v < letters.size() ? letters[v] : 0,
                          kReaderVolumeTag + (uint64_t(v) << kVolumeTagShift) + static_cast<uint64_t>(i),
                          !r->FixedVolumes(), i, r->Serial() + "-" + std::to_string(v), static_cast<DevNode>(v));
            break;
        }
        }
    }

    for (auto& d : world.Disks()) {
        const DevNode base = kDiskNodeBase + static_cast<DevNode>(d->Index()) * kNodesPerDevice;
        const DevNode device = base + kDeviceNode, disk = base + kDiskNode;
        const std::string serial = ToLowerAscii(d->Serial());
        std::string path;
        // A USB foreign disk gets a device node under the hub and a USB interface whose index
        // stores -1 minus the disk index; other disks hang directly off the storage controller.
        if (d->UsbParent()) {
            parents_[device] = kNodeUsbHub;
            parents_[disk] = device;
            AddInterface(kGuidDevInterfaceUsbDevice,
                         {ToWideAscii("\\\\?\\usb#vid_" + Hex4(kForeignUsbVendor) + "&pid_" + Hex4(kForeignUsbProduct) +
                                      "#" + serial + "#" + Lower(kGuidDevInterfaceUsbDevice)),
                          device, TargetKind::UsbDevice, -1 - d->Index()});
            path = "\\\\?\\usbstor#disk&ven_generic&prod_flash_disk&rev_8.07#" + serial + "&0#";
        } else {
            parents_[disk] = kNodeStorageController;
            path = "\\\\?\\scsi#disk&ven_generic&prod_ssd#4&" + serial + "&0&000000#";
        }
        AddInterface(kGuidDevInterfaceDisk,
                     {ToWideAscii(path + Lower(kGuidDevInterfaceDisk)), disk, TargetKind::ForeignDisk, d->Index()});
        // Each foreign disk gets exactly one volume, numbered 0.
        addVolume(disk, d->DriveLetter(), kDiskVolumeTag + static_cast<uint64_t>(d->Index()), !d->Fixed(), d->Index(),
                  d->Serial(), 0);
    }
    // Each class's collected vector is moved into an immutable shared list.
    for (auto& c : building_)
        classes_.push_back({c.first, std::make_shared<const std::vector<TreeInterface>>(std::move(c.second))});
    building_.clear();
}

CEmuDeviceTree::InterfaceList CEmuDeviceTree::Interfaces(const Guid& interfaceClass) const {
    // Unknown classes share one static empty list, so callers always get a list to read.
    static const InterfaceList kNone = std::make_shared<const std::vector<TreeInterface>>();
    for (const auto& c : classes_)
        if (c.first == interfaceClass) return c.second;
    return kNone;
}

bool CEmuDeviceTree::Parent(DevNode node, DevNode& parent) const {
    auto it = parents_.find(node);
    if (it == parents_.end()) return false;
    parent = it->second;
    return true;
}

const TreeInterface* CEmuDeviceTree::FindPath(const std::wstring& path) const {
    auto it = byPath_.find(ToUpperWide(path));
    return it == byPath_.end() ? nullptr : &it->second;
}

uint32_t CEmuDeviceTree::LogicalDrives() const {
    uint32_t mask = 0;
    // Bit 0 is A, so drive C alone gives 0x4.
    for (const auto& d : drives_) mask |= 1u << (d.first - L'A');
    return mask;
}

const TreeDrive* CEmuDeviceTree::Drive(wchar_t letter) const {
    // Lowercase letters fold to uppercase to match the map's keys.
    if (letter >= L'a' && letter <= L'z') letter = static_cast<wchar_t>(letter - L'a' + L'A');
    auto it = drives_.find(letter);
    return it == drives_.end() ? nullptr : &it->second;
}

bool CEmuDeviceTree::MountedDevice(const std::wstring& valueName, std::wstring& data) const {
    auto it = mountedDevices_.find(ToUpperWide(valueName));
    if (it == mountedDevices_.end()) return false;
    data = it->second;
    return true;
}

}  // namespace emu
}  // namespace ordwen
