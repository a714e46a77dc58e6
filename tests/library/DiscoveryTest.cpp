// Discovery beyond the opens: the USB-ancestor walk, the drive letter of a
// reader's disk, and the count of devices of one type.
#include <cwctype>
#include <functional>

#include "LibraryFixture.h"
#include "StandardTree.h"
#include "discovery/CDevInfo.h"
#include "ordwen/Ordwen.h"

namespace ordwen {
namespace test {
namespace {

// --- HasUsbDeviceAncestor ---

struct AncestorCase {
    // One parameter set: the node the walk starts from, whether an unreadable USB-device position
    // is put ahead of the real ones, the expected answer, and the ancestor that `ancestorNode`
    // must hold (checked only when the answer is true).
    const char* name;
    DevNode node;
    bool unreadableFirstUsbDevice;
    bool expected;
    DevNode matchedAncestor;
};
// Makes gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const AncestorCase& c, std::ostream* os) { *os << c.name; }

class UsbAncestor : public ::testing::TestWithParam<AncestorCase> {};

// The case table shows the walk starts at the parent: node 10 is itself a USB device, but its only
// parent, 1, is not, so the answer is false. For 13 the chain goes 14 (not listed) then 15
// (listed), so `ancestorNode` is 15.
TEST_P(UsbAncestor, WalksUpFromTheParentToTheRoot) {
    const AncestorCase& c = GetParam();
    CFakeDevicePort port;
    // 10 is itself a USB device; 11 -> 12 (USB); 13 -> 14 -> 15 (USB); 16 -> 17.
    for (auto link : {std::pair<DevNode, DevNode>{10, 1}, {11, 12}, {12, 1}, {13, 14}, {14, 15}, {15, 1}, {16, 17}, {17, 1}})
        port.SetParent(link.first, link.second);
    // Added first, so it takes position 0 of the USB-device class. With it, node 11 gets false
    // although its parent 12 is listed, so a position whose detail cannot be read must end the
    // search instead of being skipped.
    if (c.unreadableFirstUsbDevice) port.AddInterface(kGuidDevInterfaceUsbDevice, L"usb#broken", 90, true);
    port.AddInterface(kGuidDevInterfaceUsbDevice, L"usb#10", 10);
    port.AddInterface(kGuidDevInterfaceUsbDevice, L"usb#12", 12);
    port.AddInterface(kGuidDevInterfaceUsbDevice, L"usb#15", 15);

    CDevFind find(&port);
    EXPECT_EQ(find.HasUsbDeviceAncestor(c.node), c.expected);
    if (c.expected) {
        EXPECT_EQ(find.ancestorNode, c.matchedAncestor);
    }
    // Every class set the walk opened must be closed again, on the false and unreadable paths too.
    EXPECT_EQ(port.OpenSets(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, UsbAncestor,
    ::testing::Values(AncestorCase{"NodeItselfIsNotTested", 10, false, false, 0},
                      AncestorCase{"Parent", 11, false, true, 12},
                      AncestorCase{"Grandparent", 13, false, true, 15},
                      AncestorCase{"NoneUpToTheRoot", 16, false, false, 0},
                      AncestorCase{"UnknownNode", 99, false, false, 0},
                      AncestorCase{"UnreadableUsbDeviceEndsTheScan", 11, true, false, 0}),
    CaseName());

// --- drive letter of a reader's disk ---

// A reader's disk (node 50, below USB device 40) with volumes 60 and 61 below
// it, 63 two levels below, and volume 62 elsewhere.
const std::wstring kReaderDisk = L"\\\\?\\usbstor#disk&ven_brenmoor&prod_card_reader#1";

// Builds a brace-wrapped identifier from one digit. The tests pass 0 to 3; a two-digit i would
// make the first group one character longer and change the name lengths.
std::wstring VolumeGuid(int i) {
    return L"{0000000" + std::to_wstring(i) + L"-1111-2222-3333-444455556666}";
}
// As the volume-name query reports it: "\\?\Volume{...}\" (49 characters).
std::wstring VolumeName(int i) { return L"\\\\?\\Volume" + VolumeGuid(i) + L"\\"; }
// The value name under the mounted-devices key: "\??\Volume{...}".
std::wstring MountedName(int i) { return L"\\??\\Volume" + VolumeGuid(i); }
// The volume interface's path, and the same in the registry's form.
std::wstring VolumePath(int i) {
    // A distinct volume interface path for each i.
    return L"\\\\?\\STORAGE#Volume#_??_USBSTOR#DISK&VEN_BRENMOOR#" + std::to_wstring(i) +
           L"#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
}
std::wstring RegistryForm(std::wstring path) {
    path[1] = L'?';
    return path;
}

// Disk 50 is a vendor reader below USB device 40. Volumes 60 and 61 are its children and 63
// reaches it through 64. Volume 62 hangs from node 70, so its chain 62 -> 70 -> 1 never meets 50.
void BuildReaderWithVolumes(CFakeDevicePort& port) {
    port.AddInterface(kGuidDevInterfaceDisk, kReaderDisk, 50);
    port.SetReader(kReaderDisk, VendorReader());
    port.SetParent(50, 40);
    port.SetParent(40, 1);
    port.AddInterface(kGuidDevInterfaceUsbDevice, L"usb#40", 40);
    port.AddInterface(kGuidDevInterfaceVolume, VolumePath(0), 60);
    port.AddInterface(kGuidDevInterfaceVolume, VolumePath(1), 61);
    port.AddInterface(kGuidDevInterfaceVolume, VolumePath(2), 62);
    port.AddInterface(kGuidDevInterfaceVolume, VolumePath(3), 63);
    port.SetParent(60, 50);
    port.SetParent(61, 50);
    port.SetParent(62, 70);
    port.SetParent(70, 1);
    port.SetParent(63, 64);
    port.SetParent(64, 50);
}

// Drive letter -> volume i, as the removable drive the reader's slot shows.
void Drive(CFakeDevicePort& port, wchar_t letter, int volume, uint32_t type = kDriveRemovable) {
    // Registers the letter with three matching values: the root's volume name, the mounted-devices
    // value name and the volume path in registry form. Matching one letter takes all three
    // lookups.
    port.AddDrive(letter, type, VolumeName(volume), MountedName(volume), RegistryForm(VolumePath(volume)));
}

// `drives` scripts the letters after the tree is built. `expected` is the lower-case letter
// `NxGetPath` should return, or 0 for none.
struct DriveCase {
    const char* name;
    std::function<void(CFakeDevicePort&)> drives;
    char expected;
};
void PrintTo(const DriveCase& c, std::ostream* os) { *os << c.name; }

class DriveLetter : public LibraryFixture, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(DriveLetter, IsTheFirstRemovableDriveWhoseVolumeLiesBelowTheReader) {
    BuildReaderWithVolumes(port);
    GetParam().drives(port);
    int32_t index = 0;
    // The reader disk is the only disk interface, so index 0 opens node 50.
    const NX_HANDLE handle = NxOpenUsbDisk(&index);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(NxGetPath(handle), GetParam().expected);
    EXPECT_EQ(port.OpenSets(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Drives, DriveLetter,
    ::testing::Values(
        DriveCase{"TwoVolumesFirstLetterWins",
                  [](CFakeDevicePort& p) {
                      // C points at the reader's volume 0 but is fixed (type 3), so it is passed
                      // over. E is removable and below the reader. F also qualifies but is
                      // expected to lose to E. G's volume 62 lies elsewhere.
                      Drive(p, L'C', 0, /*fixed*/ 3);
                      Drive(p, L'E', 0);
                      Drive(p, L'F', 1);
                      Drive(p, L'G', 2);
                  },
                  'e'},
        DriveCase{"FixedDriveNeverReported", [](CFakeDevicePort& p) { Drive(p, L'C', 0, 3); }, 0},
        DriveCase{"FixedThenRemovable",
                  [](CFakeDevicePort& p) {
                      // E lies below the reader but is fixed, so F is the answer.
                      Drive(p, L'E', 0, 3);
                      Drive(p, L'F', 1);
                  },
                  'f'},
        DriveCase{"VolumeElsewhereIsNotTheReaders", [](CFakeDevicePort& p) { Drive(p, L'G', 2); }, 0},
        DriveCase{"VolumeTwoLevelsBelow", [](CFakeDevicePort& p) { Drive(p, L'H', 3); }, 'h'},
        DriveCase{"MountedValueMissing",
                  [](CFakeDevicePort& p) {
                      // An empty data string leaves E's mounted-devices value missing. E cannot be
                      // matched, and the scan must go on to F.
                      p.AddDrive(L'E', kDriveRemovable, VolumeName(0), MountedName(0), L"");
                      Drive(p, L'F', 1);
                  },
                  'f'},
        DriveCase{"MountedDataInOtherCase",
                  [](CFakeDevicePort& p) {
                      std::wstring data = RegistryForm(VolumePath(0));
                      // The data is lower-cased while the interface path keeps its capitals. Since
                      // E is still expected, the comparison must ignore case.
                      for (wchar_t& ch : data) ch = static_cast<wchar_t>(std::towlower(ch));
                      p.AddDrive(L'E', kDriveRemovable, VolumeName(0), MountedName(0), data);
                  },
                  'e'},
        DriveCase{"NoVolumeNameForTheRoot",
                  [](CFakeDevicePort& p) {
                      // The volume-name query succeeds but yields an empty name. No value name
                      // matching `MountedName(0)` can come from it, so no letter is reported.
                      p.AddDrive(L'E', kDriveRemovable, L"", MountedName(0), RegistryForm(VolumePath(0)));
                  },
                  0},
        DriveCase{"LastLetter", [](CFakeDevicePort& p) { Drive(p, L'Z', 1); }, 'z'},
        DriveCase{"VolumeClassUnenumerable",
                  [](CFakeDevicePort& p) {
                      Drive(p, L'E', 0);
                      // `OpenClassSet` now returns null for volumes. No volume interface can be
                      // matched, and no set is left counted as open.
                      p.MakeUnenumerable(kGuidDevInterfaceVolume);
                  },
                  0}),
    CaseName());

// Node 50 is reached under four open types. Only the two disk types report E; the USB-device and
// vendor-storage opens of the same node report 0.
TEST_F(LibraryFixture, OnlyDiskTypesHaveADriveLetter) {
    BuildReaderWithVolumes(port);
    Drive(port, L'E', 0);
    // The same reader node reached as a vendor storage interface has no letter.
    port.AddInterface(kGuidVelUsbStorClass, L"\\\\?\\velstor#0", 50);
    port.AddInterface(kGuidDevInterfaceUsbDevice, L"usb#50", 50);
    for (uint32_t code : {kTypeUsbDev, kTypeVelUsbStor}) {
        // The USB-device class lists usb#40 before usb#50, so index 1 should be node 50, as the
        // next assertion checks.
        int32_t index = code == kTypeUsbDev ? 1 : 0;
        uintptr_t handle = 0;
        ASSERT_EQ(OpenDevice(code, &index, &handle), kOpenOk);
        ASSERT_EQ(Device(handle)->devInst, 50u);
        EXPECT_EQ(NxGetPath(handle), 0) << "code " << code;
    }
    for (uint32_t code : {kTypeUsbDisk, kTypeVelUsbDisk}) {
        int32_t index = 0;
        uintptr_t handle = 0;
        ASSERT_EQ(OpenDevice(code, &index, &handle), kOpenOk);
        EXPECT_EQ(NxGetPath(handle), 'e') << "code " << code;
    }
}

// A volume name of 48 characters or fewer is used as the value name as it stands.
TEST(MatchDriveVolume, ShortVolumeNameIsLookedUpUnchanged) {
    CFakeDevicePort port;
    // The value name is the volume name itself, trailing backslash included. The lookup succeeds
    // only if a short name is used unchanged.
    port.AddDrive(L'E', kDriveRemovable, L"\\\\?\\Volume{short}\\", L"\\\\?\\Volume{short}\\", L"\\\\?\\vol#short");
    CDevInfo info(&port);
    // Adds an interface record directly, with no enumeration. Its path is in upper case while the
    // mounted data is lower case.
    info.interfaces.push_back(InterfaceRecord{60, L"\\\\?\\VOL#SHORT"});
    EXPECT_TRUE(info.MatchDriveVolume(L'E'));
    // F has no volume name, so the match fails at the first lookup.
    EXPECT_FALSE(info.MatchDriveVolume(L'F'));
}

// --- counting the devices of one type ---

struct CountCase {
    const char* name;
    uint32_t code;
    int32_t expected;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class SameTypeCount : public LibraryFixture, public ::testing::WithParamInterface<CountCase> {};

// Counting opens the other devices of the same type, so it must close each of them again.
// Afterwards only the first device stays open and the live OS-handle count is back to its earlier
// value.
TEST_P(SameTypeCount, OpensAndClosesEveryDeviceOfTheType) {
    BuildStandardTree(port);
    const CountCase& c = GetParam();
    int32_t index = 0;
    uintptr_t handle = 0;
    ASSERT_EQ(OpenDevice(c.code, &index, &handle), kOpenOk);
    const size_t handlesBefore = port.LiveHandles();
    EXPECT_EQ(NxGetSameTypeDeviceCounts(handle), c.expected);
    EXPECT_EQ(OpenDeviceCount(), 1u) << "every device opened for counting is closed again";
    EXPECT_EQ(port.LiveHandles(), handlesBefore);
    EXPECT_EQ(PendingDevice(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Codes, SameTypeCount,
                         ::testing::Values(CountCase{"UsbDisk", kTypeUsbDisk, 3},
                                           CountCase{"VelUsbDisk", kTypeVelUsbDisk, 2},
                                           CountCase{"VelPcieDisk", kTypeVelPcieDisk, 1},
                                           CountCase{"UsbDev", kTypeUsbDev, 2},
                                           // One of the two cannot be opened for reading and writing.
                                           CountCase{"VelUsbStor", kTypeVelUsbStor, 2},
                                           CountCase{"VelPcieStor", kTypeVelPcieStor, 1},
                                           CountCase{"SCReader", kTypeScReader, 1}),
                         CaseName());

}  // namespace
}  // namespace test
}  // namespace ordwen
