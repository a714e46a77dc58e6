// Discovery over sysfs, through the library's opens on the standard fixture
// tree: the USB-disk searches, the USB device class, the parent chain that the
// USB-ancestor walk climbs, the classes Linux does not have, and failures of
// the tree and of access to a node.
#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

#include "LinuxBackendFixture.h"

namespace ordwen {
namespace test {
namespace {

// Positions in the disk class: sda (SATA), sdb (foreign stick), sdc (reader).
constexpr int32_t kForeignPosition = 1;
constexpr int32_t kReaderPosition = 2;
// Position one past the last disk: a search that starts here finds nothing, and the index comes
// back unchanged at 3.
constexpr int32_t kDiskCount = 3;

// Renders each recorded SG_IO request to one node as the decimal values of its first two command
// bytes, in call order; a request with cdb[0] 0x12 and cdb[1] 0 becomes "18/0".
std::vector<std::string> CdbOperationsTo(const CSgWorld& world, const std::string& node) {
    std::vector<std::string> operations;
    for (const SgCall& call : world.calls) {
        if (call.node == node) operations.push_back(std::to_string(call.cdb[0]) + "/" + std::to_string(call.cdb[1]));
    }
    return operations;
}

// NxOpenUsbDisk takes a start position in the disk class and writes back the position it opened.
// Traced: from 0 it passes sda, which has no USB ancestor, and opens sdb at 1; from 2 it opens sdc
// at 2; from 3 nothing is left.
TEST_F(LinuxBackendTest, UsbDiskOpenFindsBothUsbDisksAndSkipsTheSataDisk) {
    int32_t index = 0;
    NX_HANDLE first = NxOpenUsbDisk(&index);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(index, kForeignPosition);
    EXPECT_EQ(PathOf(first), tree.DevNode("sdb"));

    // Resuming one past the last hit is how a caller walks every USB disk in turn.
    index = kForeignPosition + 1;
    NX_HANDLE second = NxOpenUsbDisk(&index);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(index, kReaderPosition);
    EXPECT_EQ(PathOf(second), tree.DevNode("sdc"));

    index = kReaderPosition + 1;
    EXPECT_EQ(NxOpenUsbDisk(&index), 0u);
    EXPECT_EQ(index, kDiskCount) << "the CD drive, the loop device and the partition are not in the disk class";

    // The count covers only the disks that pass the USB check, so sda is not in it.
    EXPECT_EQ(NxGetSameTypeDeviceCounts(first), 2);
    EXPECT_EQ(NxGetPath(first), 0) << "no drive letters on Linux";
    EXPECT_TRUE(CdbOperationsTo(world, tree.DevNode("sda")).empty()) << "the SATA disk is never asked anything";
    NxClose(first);
    NxClose(second);
    // Both closes must give back their descriptors, checked here right after NxClose rather than
    // only at teardown.
    EXPECT_EQ(world.OpenDescriptors(), 0);
}

// NxOpenVelUsbDisk sends INQUIRY to each USB disk and keeps only one whose marker bytes match, so
// the stick at position 1 is passed over and the search lands on 2.
TEST_F(LinuxBackendTest, VelUsbDiskOpenTakesTheReaderAndRejectsTheForeignStick) {
    int32_t index = 0;
    NX_HANDLE reader = NxOpenVelUsbDisk(&index);
    ASSERT_NE(reader, 0u);
    EXPECT_EQ(index, kReaderPosition);
    EXPECT_EQ(PathOf(reader), tree.DevNode("sdc"));

    // The stick failed the marker check on its INQUIRY and heard nothing more.
    EXPECT_EQ(CdbOperationsTo(world, tree.DevNode("sdb")), std::vector<std::string>{"18/0"});
    // The extra parentheses keep the braced list's comma from splitting the macro arguments; the
    // reader alone gets one further command after its INQUIRY.
    EXPECT_EQ(CdbOperationsTo(world, tree.DevNode("sdc")), (std::vector<std::string>{"18/0", "240/9"}));

    uint8_t inquiry[36] = {};
    // Bytes 32 to 35 of the INQUIRY data carry the revision the fixture scripted for sdc.
    ASSERT_EQ(NxInquiry(reader, inquiry, sizeof inquiry), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry + 32), 4), "1.00");
    // Only sdc passes the marker check, so this class holds one device.
    EXPECT_EQ(NxGetSameTypeDeviceCounts(reader), 1);

    index = kReaderPosition + 1;
    EXPECT_EQ(NxOpenVelUsbDisk(&index), 0u);
    EXPECT_EQ(index, kReaderPosition + 1) << "a failed search leaves the caller's index alone";
    NxClose(reader);
}

TEST_F(LinuxBackendTest, UsbDeviceClassHoldsEveryUsbDeviceButNoInterface) {
    // Bus order; hubs are USB devices, their interfaces are not.
    const std::vector<std::string> expected = {"bus/usb/002/002", "bus/usb/002/003", "bus/usb/002/004",
                                               "bus/usb/001/001", "bus/usb/002/001"};
    // The first handle stays open for the count and the device-mode check below; the others are
    // closed at once so no descriptor is left for teardown.
    NX_HANDLE first = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        int32_t index = static_cast<int32_t>(i);
        NX_HANDLE handle = 0;
        // Each index opens the entry at that position, so index i must name expected[i].
        ASSERT_EQ(Nx_OpenEx(NX_TYPE_USB_DEV, &index, &handle), NX_OPEN_OK) << i;
        EXPECT_EQ(PathOf(handle), tree.DevNode(expected[i])) << i;
        if (i == 0) first = handle;
        else NxClose(handle);
    }
    int32_t past = static_cast<int32_t>(expected.size());
    NX_HANDLE none = 0;
    // An index equal to the class size is past the end and reports NX_OPEN_NOT_FOUND.
    EXPECT_EQ(Nx_OpenEx(NX_TYPE_USB_DEV, &past, &none), NX_OPEN_NOT_FOUND);
    EXPECT_EQ(NxGetSameTypeDeviceCounts(first), static_cast<int32_t>(expected.size()));

    // The device-mode route needs the vendor driver: its codes fail on the
    // node without reaching the system.
    uint8_t pid[2] = {};
    EXPECT_EQ(NxDmGetPID(first, pid), 0);
    // otherRequests counts every non-SG_IO ioctl the world sees, so zero shows the code was
    // refused before any system call.
    EXPECT_EQ(world.otherRequests, 0);
    NxClose(first);
}

TEST_F(LinuxBackendTest, ClassesWithoutALinuxCounterpartHoldNothing) {
    // Each of these types reports not found from index 0.
    for (uint32_t type : {NX_TYPE_VEL_PCIE_DISK, NX_TYPE_VEL_USB_STOR, NX_TYPE_VEL_PCIE_STOR, NX_TYPE_SC_READER}) {
        int32_t index = 0;
        NX_HANDLE handle = 0;
        EXPECT_EQ(Nx_OpenEx(type, &index, &handle), NX_OPEN_NOT_FOUND) << type;
    }
    // The port's drive-letter and mount-point queries have nothing to report here: no drives, no
    // root directory, no volume name.
    EXPECT_EQ(port->GetLogicalDrives(), 0u);
    EXPECT_EQ(port->GetDriveType(L"E:\\"), kDriveNoRootDir);
    wchar_t name[8] = {};
    EXPECT_FALSE(port->GetVolumeNameForMountPoint(L"E:\\", name, 8));
    uint8_t data[4] = {1, 2, 3, 4};
    // The buffer is prefilled with 1 to 4 so any write on failure would show.
    EXPECT_FALSE(port->ReadMountedDevicesValue(L"\\??\\Volume{x}", data, sizeof data));
    EXPECT_EQ(data[0], 1) << "a missing value leaves the buffer alone";
}

// Node numbers of a class, in enumeration order.
std::vector<DevNode> NodesOf(IDevicePort& port, const Guid& interfaceClass) {
    // The loop ends at the first index not reported Found, so a NoDetail entry cuts the list short
    // just as the end of the class does.
    std::vector<DevNode> nodes;
    DeviceSet set = port.OpenClassSet(interfaceClass);
    std::wstring path;
    DevNode node = 0;
    for (uint32_t i = 0; port.GetInterface(set, i, path, node) == InterfaceLookup::Found; ++i) nodes.push_back(node);
    port.CloseClassSet(set);
    return nodes;
}

// Collects the ancestors of node, nearest first, without node itself; it ends where GetParent
// fails.
std::vector<DevNode> ParentChain(IDevicePort& port, DevNode node) {
    std::vector<DevNode> chain;
    DevNode parent = 0;
    while (port.GetParent(node, parent)) {
        chain.push_back(parent);
        node = parent;
    }
    return chain;
}

TEST_F(LinuxBackendTest, ParentChainClimbsFromTheDiskThroughItsUsbDeviceToTheTop) {
    const std::vector<DevNode> disks = NodesOf(*port, kGuidDevInterfaceDisk);
    const std::vector<DevNode> usb = NodesOf(*port, kGuidDevInterfaceUsbDevice);
    ASSERT_EQ(disks.size(), 3u);
    ASSERT_EQ(usb.size(), 5u);
    // A second enumeration must hand back the same numbers, so numbers from separate enumerations
    // can be compared.
    EXPECT_EQ(NodesOf(*port, kGuidDevInterfaceDisk), disks) << "node numbers stay as first handed out";
    // No two disks share a node number.
    EXPECT_EQ(std::set<DevNode>(disks.begin(), disks.end()).size(), disks.size());

    // sdc: logical unit, target, host, interface, then the reader (2-1.4), the
    // hub (2-1) and the root hub (usb2); the controller and the PCI root end it.
    const std::vector<DevNode> chain = ParentChain(*port, disks[kReaderPosition]);
    // Nine ancestors: logical unit, target, host and interface, three USB devices, then controller
    // and PCI root.
    ASSERT_EQ(chain.size(), 9u);
    // In the class order pinned by the USB device test, usb[2] is 002/004, usb[0] is 002/002 and
    // usb[4] is 002/001: the reader, its hub and the root hub.
    EXPECT_EQ(chain[4], usb[2]);
    EXPECT_EQ(chain[5], usb[0]);
    EXPECT_EQ(chain[6], usb[4]);
    DevNode none = 0;
    EXPECT_FALSE(port->GetParent(chain.back(), none)) << "the PCI root has no parent";

    const std::vector<DevNode> sata = ParentChain(*port, disks[0]);
    // No ancestor of the SATA disk is a USB device, which is why the USB-disk searches skip it.
    for (DevNode node : sata) EXPECT_EQ(std::count(usb.begin(), usb.end(), node), 0);
    EXPECT_EQ(sata.back(), chain.back()) << "both controllers sit under the same PCI root";

    DevNode parent = 0;
    // Node 0 and a number never handed out both have no parent.
    EXPECT_FALSE(port->GetParent(0, parent));
    EXPECT_FALSE(port->GetParent(10000, parent));
}

TEST_F(LinuxBackendTest, DiskWithoutNodeNameEndsTheSearchWithNothingFound) {
    // Rewrites sdb's uevent with no DEVNAME line, so the disk at position 1 has no node name.
    tree.Write(tree.Sys("devices/" + tree.kForeign + "/2-1.1:1.0/host1/target1:0:0/1:0:0:0/block/sdb/uevent"),
               "MAJOR=8\nMINOR=16\nDEVTYPE=disk\n");
    DeviceSet set = port->OpenClassSet(kGuidDevInterfaceDisk);
    std::wstring path;
    DevNode node = 0;
    // The nameless disk reports NoDetail, yet the next position still answers Found, so the
    // failure is per entry.
    EXPECT_EQ(port->GetInterface(set, kForeignPosition, path, node), InterfaceLookup::NoDetail);
    EXPECT_EQ(port->GetInterface(set, kReaderPosition, path, node), InterfaceLookup::Found);
    EXPECT_EQ(port->GetInterface(set, kDiskCount, path, node), InterfaceLookup::NoInterface);
    port->CloseClassSet(set);

    int32_t index = 0;
    // The search stops at the first entry that is not Found, so it never gets to position 2.
    EXPECT_EQ(NxOpenVelUsbDisk(&index), 0u) << "the reader behind the unreadable position is not reached";
}

// One way to damage the tree: a name for the test, the change to make, and whether the disk class
// set can still be opened afterwards.
struct TreeDamage {
    const char* name;
    void (*apply)(const CSysfsFixture& tree);
    bool diskSetExists;
};

const TreeDamage kTreeDamages[] = {
    // No block class at all: no disks, as on a system without any.
    {"NoBlockClass", [](const CSysfsFixture& t) { std::filesystem::remove_all(t.Sys("class/block")); }, true},
    // The class cannot be read: the disk class cannot be enumerated.
    {"UnreadableBlockClass",
     [](const CSysfsFixture& t) {
         // Replacing the directory with a plain file leaves a path that exists but cannot be
         // listed.
         std::filesystem::remove_all(t.Sys("class/block"));
         t.Write(t.Sys("class/block"), "");
     },
     false},
    // No USB support: no disk has a USB device above it.
    {"NoUsbBus", [](const CSysfsFixture& t) { std::filesystem::remove_all(t.Sys("bus/usb")); }, true},
};

// The damage is applied after SetUp has attached the library, so these cases check discovery as it
// runs at open time.
class LinuxTreeDamageTest : public LinuxBackendTest, public ::testing::WithParamInterface<TreeDamage> {};

TEST_P(LinuxTreeDamageTest, FindsNoReaderAndFailsNothingElse) {
    GetParam().apply(tree);
    DeviceSet set = port->OpenClassSet(kGuidDevInterfaceDisk);
    EXPECT_EQ(set != nullptr, GetParam().diskSetExists);
    // CloseClassSet is called on a null set too, so it must accept one.
    port->CloseClassSet(set);
    int32_t index = 0;
    EXPECT_EQ(NxOpenUsbDisk(&index), 0u);
    index = 0;
    EXPECT_EQ(NxOpenVelUsbDisk(&index), 0u);
}

// Test names come from each case's name field.
INSTANTIATE_TEST_SUITE_P(Tree, LinuxTreeDamageTest, ::testing::ValuesIn(kTreeDamages),
                         [](const ::testing::TestParamInfo<TreeDamage>& info) { return info.param.name; });

TEST_F(LinuxBackendTest, NodesOpenReadWriteNonBlockingAndRequestsRunBlocking) {
    NX_HANDLE reader = OpenReader();
    ASSERT_NE(reader, 0u);
    ASSERT_FALSE(world.openFlags.empty());
    for (int flags : world.openFlags) {
        // Each node is opened read-write, non-blocking and close-on-exec.
        EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
        EXPECT_NE(flags & O_NONBLOCK, 0) << "a reader without a card must open";
        EXPECT_NE(flags & O_CLOEXEC, 0) << "the descriptor must not reach the driver installer";
    }
    ASSERT_FALSE(world.calls.empty());
    // descriptorFlags is read at ioctl time, so a clear O_NONBLOCK there means the backend drops
    // the flag between the open and the first request.
    for (const SgCall& call : world.calls) EXPECT_EQ(call.descriptorFlags & O_NONBLOCK, 0);
    NxClose(reader);
    EXPECT_EQ(world.OpenDescriptors(), 0);
}

// One way the reader becomes unusable: an errno for opening its node, or a refusal of the vendor
// command.
struct AccessCase {
    const char* name;
    int openError;         // errno of the reader node's open, 0 = opens
    bool vendorRefused;    // vendor operations answered EPERM
};

class LinuxAccessTest : public LinuxBackendTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(LinuxAccessTest, ReaderThatCannotBeUsedEndsInTheNormalFailure) {
    // The world fails open(2) on that path with the given errno before touching the file.
    if (GetParam().openError != 0) world.openErrors[tree.DevNode("sdc")] = GetParam().openError;
    // Requests whose first command byte is kOpVendor are still recorded, then fail with EPERM.
    if (GetParam().vendorRefused) world.refusedOperations.insert(kOpVendor);

    int32_t index = 0;
    EXPECT_EQ(NxOpenVelUsbDisk(&index), 0u);
    EXPECT_EQ(index, 0);

    // The plain USB-disk open succeeds all the same; its commands then fail.
    index = kReaderPosition;
    // The plain open checks no markers, so it returns a handle even in the cases where the node
    // itself could not be opened.
    NX_HANDLE disk = NxOpenUsbDisk(&index);
    ASSERT_NE(disk, 0u);
    uint8_t status[16] = {};
    // The status read fails in every case and leaves the buffered form's failure text.
    EXPECT_EQ(NxReadStatus(disk, status, sizeof status), 0);
    EXPECT_STREQ(Device(disk)->lastMessage, "SCSI PASS THROUGH Fail!");
    NxClose(disk);
}

// The first two cases fail the open itself; the third opens but has its vendor commands refused.
const AccessCase kAccessCases[] = {
    {"NodeNotAccessible", EACCES, false},
    {"NodeNotPermitted", EPERM, false},
    {"NoRawIoCapability", 0, true},
};

INSTANTIATE_TEST_SUITE_P(Access, LinuxAccessTest, ::testing::ValuesIn(kAccessCases),
                         [](const ::testing::TestParamInfo<AccessCase>& info) { return info.param.name; });

}  // namespace
}  // namespace test
}  // namespace ordwen
