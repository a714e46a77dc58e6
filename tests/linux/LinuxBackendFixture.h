// The library attached to the Linux device backend on a fixture tree: the
// standard sysfs tree, scripted disks behind the SG_IO handler (the reader
// answers as the maker's controller, the foreign stick and the SATA disk as
// plain disks), and a check that every descriptor opened is closed again.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "LinuxDevicePort.h"
#include "ScriptedSgWorld.h"
#include "SysfsFixture.h"
#include "device/CVelDev.h"
#include "frame/CLibraryFrame.h"
#include "ordwen/Ordwen.h"

namespace ordwen {
namespace test {

constexpr uint8_t kReaderByte1 = 0x8D;  // every bit of the first marker mask
constexpr uint8_t kReaderByte5 = 0x10;  // one bit of the second

class LinuxBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree.BuildStandardTree();
        ScriptedDisk reader;
        reader.inquiry = InquiryData(kReaderByte1, kReaderByte5, "1.00");
        reader.reader = true;
        world.disks[tree.DevNode("sdc")] = reader;
        ScriptedDisk plain;
        plain.inquiry = InquiryData(0x00, 0x00, "1.10");
        world.disks[tree.DevNode("sdb")] = plain;
        world.disks[tree.DevNode("sda")] = plain;
        Attach();
    }

    void TearDown() override {
        Detach();
        EXPECT_EQ(world.OpenDescriptors(), 0) << "a descriptor outlived its device object";
    }

    void Attach() {
        port = std::make_unique<linuxports::CLinuxDevicePort>(tree.SysRoot(), tree.DevRoot(), world.Calls());
        ASSERT_TRUE(AttachLibraryWithPort(port.get()));
        m_attached = true;
    }
    void Detach() {
        if (!m_attached) return;
        DetachLibrary();
        m_attached = false;
        EXPECT_EQ(OpenDeviceCount(), 0u);
        port.reset();
    }

    static CVelDev* Device(NX_HANDLE handle) {
        return static_cast<CVelDev*>(reinterpret_cast<IScsiOperation*>(handle));
    }
    static std::string PathOf(NX_HANDLE handle) {
        const std::wstring& wide = Device(handle)->devicePath;
        return std::string(wide.begin(), wide.end());
    }

    // Opens the reader by the USB-disk search with the vendor-kind check.
    NX_HANDLE OpenReader() {
        int32_t index = 0;
        return NxOpenVelUsbDisk(&index);
    }

    CSysfsFixture tree;
    CSgWorld world;
    std::unique_ptr<linuxports::CLinuxDevicePort> port;

private:
    bool m_attached = false;
};

}  // namespace test
}  // namespace ordwen
