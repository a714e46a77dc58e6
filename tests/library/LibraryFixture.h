// Attaches the library frame to a scripted device tree for one test, and
// detaches it afterwards (destroying whatever the test left open).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "FakeDevicePort.h"
#include "device/CVelDev.h"
#include "frame/CLibraryFrame.h"

namespace ordwen {
namespace test {

// Names each instance of a parameterised test after its case's name field.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(AttachLibraryWithPort(&port)); }
    void TearDown() override {
        DetachLibrary();
        EXPECT_EQ(OpenDeviceCount(), 0u);
        EXPECT_EQ(PendingDevice(), nullptr);
        EXPECT_EQ(port.LiveHandles(), 0u) << "an OS handle outlived its device object";
        EXPECT_EQ(port.OpenSets(), 0) << "a class enumeration was not released";
        EXPECT_EQ(port.invalidCloses, 0);
    }

    static CVelDev* Device(uintptr_t handle) {
        return static_cast<CVelDev*>(reinterpret_cast<IScsiOperation*>(handle));
    }

    // Opens and returns the handle, or 0.
    uintptr_t Open(uint32_t type, int32_t index) {
        uintptr_t handle = 0;
        return OpenDevice(type, &index, &handle) == kOpenOk ? handle : 0;
    }

    CFakeDevicePort port;
};

}  // namespace test
}  // namespace ordwen
