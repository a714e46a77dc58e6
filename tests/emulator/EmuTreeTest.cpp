// The emulated device tree as the discovery code walks it: classes, parents,
// USBSTOR/PCISTOR paths, volumes, drive letters and the mounted-devices values.
#include "EmuTestSupport.h"

namespace ordwen {
namespace emutest {
namespace {

// Upper-cases every character, so that interface and volume paths can be compared, and opened,
// regardless of case.
std::wstring Upper(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towupper(c));
    return s;
}

// True when some strict ancestor of node is the node of a USB-device interface; node itself is not
// checked. The USB interfaces are listed once, and the walk then climbs GetParent until it fails
// at the root.
bool HasUsbDeviceAncestor(IDevicePort& port, DevNode node) {
    const std::vector<Found> usb = ListInterfaces(port, kGuidDevInterfaceUsbDevice);
    DevNode parent;
    while (port.GetParent(node, parent)) {
        for (const Found& u : usb)
            if (u.node == parent) return true;
        node = parent;
    }
    return false;
}

// True only when ancestor is met on the way up from node. A node is not below itself, and a node
// with no parent gives false at once.
bool IsBelow(IDevicePort& port, DevNode node, DevNode ancestor) {
    DevNode parent;
    while (port.GetParent(node, parent)) {
        if (parent == ancestor) return true;
        node = parent;
    }
    return false;
}

// The drive-letter mapping as the library performs it: volume name of the
// root, value of the mounted-devices key, back to an interface path.
std::wstring VolumePathOfDrive(IDevicePort& port, wchar_t letter) {
    const std::wstring root = std::wstring(1, letter) + L":\\";
    wchar_t name[260] = {};
    // An empty result means the drive has no volume name; callers test it with empty().
    if (!port.GetVolumeNameForMountPoint(root, name, 260)) return L"";
    std::wstring value = name;
    // Names longer than 48 characters are turned into value names of the mounted-devices key: the
    // second character becomes '?' and everything past 48 is dropped, so a 49-character name loses
    // its last character. Shorter names are looked up unchanged.
    if (value.size() > 48) {
        value[1] = L'?';
        value.resize(48);
    }
    uint8_t data[260] = {};
    if (!port.ReadMountedDevicesValue(value, data, sizeof data)) return L"";
    std::wstring text;
    // Decodes little-endian 16-bit units until a zero unit or the end of the 260-byte buffer. The
    // i + 1 bound keeps both bytes of a unit inside the buffer, so at most 130 characters come
    // out.
    for (size_t i = 0; i + 1 < sizeof data && (data[i] || data[i + 1]); i += 2)
        text += static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
    // Undoes the value-name form for a long path: its second character becomes '\' so that it
    // compares equal to an interface path from ListInterfaces.
    if (text.size() > 48) text[1] = L'\\';
    return text;
}

// Each test gets a fresh TempWorld, so attachments made in one test never show up in another.
class EmuTree : public ::testing::Test {
protected:
    TempWorld world;
};

TEST_F(EmuTree, EachAttachmentAppearsInItsClassWithTheExpectedPathAndParents) {
    world.Cli({"add", "--attach", "stor"});
    world.Cli({"add", "--attach", "disk"});
    world.Cli({"add", "--attach", "pcie-disk"});
    world.Cli({"add", "--attach", "pcie-stor"});
    world.Cli({"add", "--attach", "sc"});
    // The port is created after the command-line calls so that it reads the world they wrote.
    auto port = CreateEmulatorDevicePort(world.Dir());

    const std::vector<Found> disks = ListInterfaces(*port, kGuidDevInterfaceDisk);
    // Of the five attachments only two are disks, and ListInterfaces returns them in position
    // order: the USB one first, the PCIe one second.
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_NE(Upper(disks[0].path).find(L"USBSTOR"), std::wstring::npos);
    EXPECT_TRUE(HasUsbDeviceAncestor(*port, disks[0].node));
    EXPECT_NE(Upper(disks[1].path).find(L"PCISTOR"), std::wstring::npos);
    EXPECT_EQ(Upper(disks[1].path).find(L"USBSTOR"), std::wstring::npos);
    EXPECT_FALSE(HasUsbDeviceAncestor(*port, disks[1].node));

    EXPECT_EQ(ListInterfaces(*port, kGuidVelUsbStorClass).size(), 1u);
    EXPECT_EQ(ListInterfaces(*port, kGuidVelPcieStorClass).size(), 1u);
    EXPECT_EQ(ListInterfaces(*port, kGuidVelSmartCardClass).size(), 1u);
    EXPECT_EQ(ListInterfaces(*port, kGuidDevInterfaceUsbDevice).size(), 3u) << "stor, disk and sc hang on USB";
    const Guid unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_TRUE(ListInterfaces(*port, unknown).empty());

    DevNode root = disks[0].node, parent;
    // Counts the parent steps up from the USB disk until GetParent fails at the root.
    int depth = 0;
    while (port->GetParent(root, parent)) root = parent, ++depth;
    EXPECT_EQ(depth, 4) << "disk -> USB device -> hub -> host -> root";
    EXPECT_FALSE(port->GetParent(0xDEAD, parent));

    // Every path opens, case-insensitively.
    for (const Found& f : disks) EXPECT_NE(port->OpenDevicePath(Upper(f.path)), kInvalidOsHandle);
    EXPECT_EQ(port->OpenDevicePath(L"\\\\?\\nothing"), kInvalidOsHandle);
}

TEST_F(EmuTree, DriveLettersMapBackToTheVolumeBelowTheDisk) {
    world.Cli({"add", "--attach", "disk"});
    world.Cli({"add-disk", "--fixed"});
    world.Cli({"add", "--attach", "pcie-disk"});
    auto port = CreateEmulatorDevicePort(world.Dir());
    // Bit n of the mask is drive 'A' + n. The mask 0x7C keeps bits 2 to 6 (C to G), and 0x74 sets
    // bits 2, 4, 5 and 6: C, E, F and G, with D left free.
    const uint32_t drives = port->GetLogicalDrives();
    EXPECT_EQ(drives & 0x7C, 0x74u) << "C (system), E, F, G";
    EXPECT_EQ(port->GetDriveType(L"E:\\"), kDriveRemovable);
    // Letters are matched case-insensitively.
    EXPECT_EQ(port->GetDriveType(L"f:\\"), 3u) << "fixed foreign disk";
    EXPECT_EQ(port->GetDriveType(L"G:\\"), kDriveRemovable);
    EXPECT_EQ(port->GetDriveType(L"Q:\\"), 1u);

    const std::vector<Found> disks = ListInterfaces(*port, kGuidDevInterfaceDisk);
    const std::vector<Found> volumes = ListInterfaces(*port, kGuidDevInterfaceVolume);
    // The disk list puts readers before foreign disks, while letters follow the order of the add
    // calls. E goes to the first reader, F to the foreign disk added second, and G to the PCIe
    // reader added last. The cases below pair each letter with its disk index accordingly.
    ASSERT_EQ(disks.size(), 3u);  // readers first, then foreign disks
    struct Case {
        wchar_t letter;
        size_t disk;
    };
    for (const Case c : {Case{L'E', 0}, Case{L'G', 1}, Case{L'F', 2}}) {
        const std::wstring path = VolumePathOfDrive(*port, c.letter);
        ASSERT_FALSE(path.empty()) << char(c.letter);
        bool matched = false;
        // A volume matches when its path equals the mapped path case-insensitively, and a match
        // must sit below the disk the case names.
        for (const Found& v : volumes)
            if (Upper(v.path) == Upper(path)) {
                matched = true;
                EXPECT_TRUE(IsBelow(*port, v.node, disks[c.disk].node)) << char(c.letter);
            }
        EXPECT_TRUE(matched) << char(c.letter);
    }
    EXPECT_TRUE(VolumePathOfDrive(*port, L'C').empty()) << "the system drive maps to nothing of ours";
    wchar_t small[10];
    // A 10-character buffer is too small for the volume name, and the call fails.
    EXPECT_FALSE(port->GetVolumeNameForMountPoint(L"E:\\", small, 10));
    uint8_t tiny[8];
    // The read fails with an 8-byte buffer and a name that belongs to no volume.
    EXPECT_FALSE(port->ReadMountedDevicesValue(L"\\??\\Volume{x}", tiny, sizeof tiny));
}

TEST_F(EmuTree, ReaderWithTwoVolumesAndReaderWithFixedVolume) {
    // The first reader carries two volumes, E and F. The second, with a fixed volume, takes G and
    // reports type 3.
    world.Cli({"add", "--attach", "disk", "--volumes", "2"});
    world.Cli({"add", "--attach", "disk", "--fixed"});
    auto port = CreateEmulatorDevicePort(world.Dir());
    const std::vector<Found> disks = ListInterfaces(*port, kGuidDevInterfaceDisk);
    const std::vector<Found> volumes = ListInterfaces(*port, kGuidDevInterfaceVolume);
    ASSERT_EQ(disks.size(), 2u);
    ASSERT_EQ(volumes.size(), 3u);
    struct Case {
        wchar_t letter;
        size_t disk;
        uint32_t driveType;
    };
    for (const Case c : {Case{L'E', 0, kDriveRemovable}, Case{L'F', 0, kDriveRemovable}, Case{L'G', 1, 3}}) {
        EXPECT_EQ(port->GetDriveType(std::wstring(1, c.letter) + L":\\"), c.driveType) << char(c.letter);
        const std::wstring path = Upper(VolumePathOfDrive(*port, c.letter));
        // Exactly one volume must both carry the mapped path and sit below the expected disk.
        size_t below = 0;
        for (const Found& v : volumes)
            if (Upper(v.path) == path && IsBelow(*port, v.node, disks[c.disk].node)) ++below;
        EXPECT_EQ(below, 1u) << char(c.letter);
    }
    // The two volumes of one reader map to different paths.
    EXPECT_NE(VolumePathOfDrive(*port, L'E'), VolumePathOfDrive(*port, L'F'));
}

TEST_F(EmuTree, NoDetailFaultMakesTheInterfaceUnreadableButStillPresent) {
    world.Cli({"add"});
    world.Cli({"add"});
    world.Cli({"fault", "0", "no-detail"});
    auto port = CreateEmulatorDevicePort(world.Dir());
    // The lookup goes by position here because ListInterfaces stops at the first position that is
    // not Found and would never reach reader 1.
    DeviceSet set = port->OpenClassSet(kGuidVelUsbStorClass);
    ASSERT_NE(set, nullptr);
    std::wstring path;
    DevNode node;
    // Position 0 is present but yields no path, position 1 is still found, and position 2 is past
    // the end.
    EXPECT_EQ(port->GetInterface(set, 0, path, node), InterfaceLookup::NoDetail);
    EXPECT_EQ(port->GetInterface(set, 1, path, node), InterfaceLookup::Found);
    EXPECT_EQ(port->GetInterface(set, 2, path, node), InterfaceLookup::NoInterface);
    port->CloseClassSet(set);
}

TEST_F(EmuTree, ForeignDisksLackTheMarkersUnlessAskedAndHangWhereTold) {
    world.Cli({"add-disk"});
    // The first foreign disk keeps the defaults and hangs under a USB device; this one has the
    // vendor markers and no USB parent.
    world.Cli({"add-disk", "--vendor-markers", "--no-usb-parent"});
    auto port = CreateEmulatorDevicePort(world.Dir());
    const std::vector<Found> disks = ListInterfaces(*port, kGuidDevInterfaceDisk);
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_TRUE(HasUsbDeviceAncestor(*port, disks[0].node));
    EXPECT_FALSE(HasUsbDeviceAncestor(*port, disks[1].node));
    EXPECT_EQ(Upper(disks[1].path).find(L"USBSTOR"), std::wstring::npos);
    for (size_t i = 0; i < 2; ++i) {
        const OsHandle h = port->OpenDevicePath(disks[i].path);
        // A buffered 36-byte INQUIRY. The markers count as present when byte 1 holds all of its
        // mask's bits and byte 5 holds any of its mask's bits.
        const ScsiReply inquiry = SendScsi(*port, h, Cdb({0x12, 0, 0, 0, 36}), true, std::vector<uint8_t>(36), false);
        const bool markers = (inquiry.data[1] & kVelMarkerMaskByte1) == kVelMarkerMaskByte1 &&
                             (inquiry.data[5] & kVelMarkerMaskByte5) != 0;
        EXPECT_EQ(markers, i == 1);
        // Vendor command F0 09 with 16 bytes in: only the marked disk answers it without sense
        // data.
        const ScsiReply status = SendScsi(*port, h, Cdb({0xF0, 0x09}), true, std::vector<uint8_t>(16), false);
        EXPECT_EQ(status.senseLength == 0, i == 1);
    }
    EXPECT_TRUE(world.TraceLines().empty()) << "only requests to readers are traced";
}

TEST_F(EmuTree, AbsentReaderTakesItsDriveLetterAndNodesAlong) {
    world.Cli({"add", "--attach", "disk"});
    auto port = CreateEmulatorDevicePort(world.Dir());
    const std::vector<Found> disks = ListInterfaces(*port, kGuidDevInterfaceDisk);
    const OsHandle h = port->OpenDevicePath(disks[0].path);
    // F0 00, sent with no data, removes the reader; the port stays usable for the checks below.
    SendScsi(*port, h, Cdb({0xF0, 0x00}), true, {}, false);
    // Bit 4 is drive E, the letter the reader held.
    EXPECT_EQ(port->GetLogicalDrives() & (1u << 4), 0u);
    DevNode parent;
    EXPECT_FALSE(port->GetParent(disks[0].node, parent));
    EXPECT_EQ(port->OpenDevicePath(disks[0].path), kInvalidOsHandle);
}

}  // namespace
}  // namespace emutest
}  // namespace ordwen
