// Ordwen.dll on the real system backend (no emulator): loaded by path as the
// tool loads it, it searches every device class through the system's device
// services and, on a machine without a reader, opens nothing, reports that
// as values and unloads cleanly.
#include "Win32Api.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "BesideThisProgram.h"
#include "IDevicePort.h"
#include "ordwen/Ordwen.h"

namespace ordwen {
namespace {

// Every code here must be accepted as a device type and, with no reader present, answer
// NX_OPEN_NOT_FOUND.
constexpr uint32_t kDeviceTypeCodes[] = {NX_TYPE_USB_DISK,      NX_TYPE_VEL_USB_DISK,  NX_TYPE_VEL_PCIE_DISK,
                                         NX_TYPE_USB_DEV,       NX_TYPE_VEL_USB_STOR,  NX_TYPE_VEL_PCIE_STOR,
                                         NX_TYPE_SC_READER};
// Includes zero and the largest 32-bit value, so both ends of the range are checked.
constexpr uint32_t kNotDeviceTypeCodes[] = {0, 3, 128, 0xFFFFFFFFu};
// A sentinel value that reveals any write the library makes to the index.
constexpr int32_t kUntouchedIndex = 0x5A5A;

std::wstring LibraryPath() { return PathBesideThisProgram(L"Ordwen.dll"); }

template <typename F>
F Bind(HMODULE module, const char* name) {
    // The address goes through void* to reach the function pointer type, and a missing export
    // gives null.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Counts interfaces on its own through the native port, giving an expected value to compare with
// the library's; for example, with two disks positions 0 and 1 are Found, position 2 is not, and
// the result is 2.
uint32_t CountInterfaces(const Guid& interfaceClass) {
    auto port = CreateNativeDevicePort();
    DeviceSet set = port->OpenClassSet(interfaceClass);
    // A class set that cannot be opened counts as zero interfaces.
    if (!set) return 0;
    uint32_t position = 0;
    std::wstring path;
    DevNode node = 0;
    while (port->GetInterface(set, position, path, node) == InterfaceLookup::Found) ++position;
    port->CloseClassSet(set);
    return position;
}

class NativeLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // The library picks its backend from the environment at load.
        _putenv("ORDWEN_EMULATOR=");
        module_ = LoadLibraryW(LibraryPath().c_str());
        ASSERT_NE(module_, nullptr) << "Ordwen.dll beside the test program";
        openEx_ = Bind<decltype(&Nx_OpenEx)>(module_, "Nx_OpenEx");
        openUsbDisk_ = Bind<decltype(&NxOpenUsbDisk)>(module_, "NxOpenUsbDisk");
        close_ = Bind<decltype(&NxClose)>(module_, "NxClose");
        getLun_ = Bind<decltype(&NxGetScsiOpLun)>(module_, "NxGetScsiOpLun");
        ASSERT_TRUE(openEx_ && openUsbDisk_ && close_ && getLun_);
    }
    void TearDown() override {
        if (module_) {
            EXPECT_TRUE(FreeLibrary(module_));
        }
    }

    HMODULE module_ = nullptr;
    decltype(&Nx_OpenEx) openEx_ = nullptr;
    decltype(&NxOpenUsbDisk) openUsbDisk_ = nullptr;
    decltype(&NxClose) close_ = nullptr;
    decltype(&NxGetScsiOpLun) getLun_ = nullptr;
};

TEST_F(NativeLibrary, EveryDeviceTypeFindsNoReader) {
    for (uint32_t code : kDeviceTypeCodes) {
        SCOPED_TRACE(code);
        int32_t index = 0;
        // A nonzero handle is preset so the test can see the library clear it.
        NX_HANDLE device = 0x1234;
        EXPECT_EQ(openEx_(code, &index, &device), NX_OPEN_NOT_FOUND);
        EXPECT_EQ(device, 0u);
    }
}

TEST_F(NativeLibrary, CodesThatAreNoDeviceTypeAreRefusedUntouched) {
    for (uint32_t code : kNotDeviceTypeCodes) {
        SCOPED_TRACE(code);
        int32_t index = kUntouchedIndex;
        NX_HANDLE device = 0x1234;
        EXPECT_EQ(openEx_(code, &index, &device), NX_OPEN_BAD_TYPE);
        EXPECT_EQ(device, 0u);
        EXPECT_EQ(index, kUntouchedIndex);
    }
}

TEST_F(NativeLibrary, FailedUsbDiskSearchLeavesTheNumberOfDisksEnumerated) {
    // None of this machine's disks hangs on USB, so the search walks them all.
    int32_t index = 0;
    EXPECT_EQ(openUsbDisk_(&index), 0u);
    EXPECT_EQ(static_cast<uint32_t>(index), CountInterfaces(kGuidDevInterfaceDisk));
}

TEST_F(NativeLibrary, NullHandleIsRefused) {
    EXPECT_EQ(close_(0), 0);
    EXPECT_EQ(getLun_(0), 0);
}

TEST(NativeLibraryLife, LoadsAndUnloadsRepeatedly) {
    // Three rounds show that the library loads again after FreeLibrary and answers the same way
    // each time.
    for (int round = 0; round < 3; ++round) {
        HMODULE module = LoadLibraryW(LibraryPath().c_str());
        ASSERT_NE(module, nullptr);
        auto openEx = Bind<decltype(&Nx_OpenEx)>(module, "Nx_OpenEx");
        ASSERT_NE(openEx, nullptr);
        int32_t index = 0;
        NX_HANDLE device = 0;
        EXPECT_EQ(openEx(NX_TYPE_VEL_USB_STOR, &index, &device), NX_OPEN_NOT_FOUND);
        EXPECT_TRUE(FreeLibrary(module));
    }
}

}  // namespace
}  // namespace ordwen
