// The real device port on a machine without any reader: every class it
// searches enumerates cleanly, interfaces that do exist read back whole, and
// the calls on paths and handles that do not exist fail as values.
#include "Win32Api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "IDevicePort.h"

namespace ordwen {
namespace {

// Far more than any test machine holds; it only keeps a broken enumeration
// from looping for ever.
constexpr uint32_t kMaxPositions = 4096;
constexpr int kMaxTreeDepth = 256;

struct ClassCase {
    const char* name;
    Guid interfaceClass;
    bool vendorClass;
};

const ClassCase kClasses[] = {
    {"disk", kGuidDevInterfaceDisk, false},
    {"usb-device", kGuidDevInterfaceUsbDevice, false},
    {"volume", kGuidDevInterfaceVolume, false},
    {"vendor-usb-storage", kGuidVelUsbStorClass, true},
    {"vendor-pcie-storage", kGuidVelPcieStorClass, true},
    {"vendor-smart-card", kGuidVelSmartCardClass, true},
};

TEST(Win32DevicePort, EveryClassEnumeratesToAnEndAndFindsNoReader) {
    auto port = CreateNativeDevicePort();
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        DeviceSet set = port->OpenClassSet(c.interfaceClass);
        ASSERT_NE(set, nullptr) << "a class with no members is an empty set, not a failure";

        uint32_t position = 0;
        InterfaceLookup lookup = InterfaceLookup::Found;
        for (; position < kMaxPositions; ++position) {
            std::wstring path;
            DevNode node = 0;
            lookup = port->GetInterface(set, position, path, node);
            if (lookup != InterfaceLookup::Found) break;
            EXPECT_FALSE(path.empty());
            EXPECT_NE(node, 0u);

            // The device tree above any interface ends at a root.
            DevNode current = node;
            int depth = 0;
            DevNode parent = 0;
            while (depth < kMaxTreeDepth && port->GetParent(current, parent)) {
                EXPECT_NE(parent, current);
                current = parent;
                ++depth;
            }
            EXPECT_LT(depth, kMaxTreeDepth);
        }
        EXPECT_EQ(lookup, InterfaceLookup::NoInterface) << "stopped at position " << position;
        if (c.vendorClass) {
            EXPECT_EQ(position, 0u) << "no reader is attached to this machine";
        }

        // Past the end stays past the end.
        std::wstring path = L"untouched";
        DevNode node = 7;
        EXPECT_EQ(port->GetInterface(set, position + 1, path, node), InterfaceLookup::NoInterface);
        port->CloseClassSet(set);
    }
}

TEST(Win32DevicePort, UnknownNodeHasNoParent) {
    auto port = CreateNativeDevicePort();
    DevNode parent = 0x1234;
    EXPECT_FALSE(port->GetParent(0x7FFFFFF0u, parent));
    EXPECT_EQ(parent, 0x1234u);
}

TEST(Win32DevicePort, MissingDevicePathGivesInvalidHandleAndRequestsFail) {
    auto port = CreateNativeDevicePort();
    OsHandle handle = port->OpenDevicePath(L"\\\\?\\usbstor#disk&ven_none#0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
    EXPECT_EQ(handle, kInvalidOsHandle);
    EXPECT_FALSE(port->CloseDeviceHandle(kInvalidOsHandle));

    uint8_t block[88] = {};
    uint32_t returned = 0xDEADBEEF;
    EXPECT_EQ(port->DeviceControl(kInvalidOsHandle, kIoctlScsiPassThrough, block, sizeof block, block, sizeof block,
                                  &returned),
              0);
    EXPECT_EQ(returned, 0xDEADBEEFu) << "a failed request reports no length";
}

TEST(Win32DevicePort, OpenedFileHandleRejectsStorageRequestsAndCloses) {
    // A plain file stands in for a device: it opens with the same access and
    // sharing, and the storage driver's control code does not apply to it.
    wchar_t exe[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
    auto port = CreateNativeDevicePort();
    // The running executable cannot be opened for writing; a file of our own can.
    std::wstring path = std::wstring(exe) + L".device";
    HANDLE created = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    CloseHandle(created);

    OsHandle handle = port->OpenDevicePath(path);
    ASSERT_NE(handle, kInvalidOsHandle);
    uint8_t block[88] = {};
    EXPECT_EQ(port->DeviceControl(handle, kIoctlScsiPassThrough, block, sizeof block, block, sizeof block, nullptr),
              0);
    EXPECT_TRUE(port->CloseDeviceHandle(handle));
    DeleteFileW(path.c_str());
}

TEST(Win32DevicePort, DrivesAndVolumes) {
    auto port = CreateNativeDevicePort();
    uint32_t drives = port->GetLogicalDrives();
    wchar_t exe[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
    wchar_t letter = static_cast<wchar_t>(towupper(exe[0]));
    ASSERT_TRUE(letter >= L'A' && letter <= L'Z');
    EXPECT_TRUE(drives & (1u << (letter - L'A'))) << "the drive this test runs from is present";

    std::wstring ownRoot = {letter, L':', L'\\'};
    EXPECT_NE(port->GetDriveType(ownRoot), static_cast<uint32_t>(DRIVE_NO_ROOT_DIR));

    // A letter that is not mapped has neither a drive type nor a volume.
    for (int i = 25; i >= 0; --i) {
        if (drives & (1u << i)) continue;
        std::wstring root = {static_cast<wchar_t>(L'A' + i), L':', L'\\'};
        EXPECT_EQ(port->GetDriveType(root), static_cast<uint32_t>(DRIVE_NO_ROOT_DIR));
        wchar_t name[260];
        EXPECT_FALSE(port->GetVolumeNameForMountPoint(root, name, 260));
        break;
    }
    wchar_t tiny[1];
    EXPECT_FALSE(port->GetVolumeNameForMountPoint(ownRoot, tiny, 0));
}

TEST(Win32DevicePort, MissingMountedDevicesValueLeavesBufferUnchanged) {
    auto port = CreateNativeDevicePort();
    std::vector<uint8_t> data(260, 0xAB);
    EXPECT_FALSE(port->ReadMountedDevicesValue(L"\\??\\Volume{00000000-0000-0000-0000-000000000000}", data.data(),
                                               static_cast<uint32_t>(data.size())));
    for (uint8_t b : data) ASSERT_EQ(b, 0xAB);
    EXPECT_FALSE(port->ReadMountedDevicesValue(L"\\DosDevices\\C:", data.data(), 0));
}

TEST(Win32DevicePort, MountedDevicesValueIsReadWhole) {
    // Wine's prefix, like Windows, maps its drives in the mounted-devices key.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\MountedDevices", 0, KEY_READ, &key) != ERROR_SUCCESS) {
        GTEST_SKIP() << "no mounted-devices key on this system";
    }
    wchar_t valueName[260];
    DWORD nameChars = 260;
    uint8_t expected[1024];
    DWORD expectedBytes = sizeof expected;
    LONG status = RegEnumValueW(key, 0, valueName, &nameChars, nullptr, nullptr, expected, &expectedBytes);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || expectedBytes > 260) GTEST_SKIP() << "no short mounted-devices value";

    auto port = CreateNativeDevicePort();
    std::vector<uint8_t> data(260, 0);
    ASSERT_TRUE(port->ReadMountedDevicesValue(valueName, data.data(), 260));
    EXPECT_EQ(std::memcmp(data.data(), expected, expectedBytes), 0);

    // Too small a buffer is a failed read, not a truncated one.
    if (expectedBytes > 1) {
        std::vector<uint8_t> small(expectedBytes - 1, 0xCD);
        EXPECT_FALSE(port->ReadMountedDevicesValue(valueName, small.data(), expectedBytes - 1));
        for (uint8_t b : small) ASSERT_EQ(b, 0xCD);
    }
}

}  // namespace
}  // namespace ordwen
