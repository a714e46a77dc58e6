// A device object on the recording fake port, with a handle already set.
#pragma once

#include <gtest/gtest.h>

#include "CVelDev.h"
#include "FakeDevicePort.h"

namespace ordwen::test {

constexpr OsHandle kTestHandle = 0x2A;

class DeviceTest : public ::testing::Test {
protected:
    DeviceTest() { device.handle = kTestHandle; }

    const Request& Only() {
        EXPECT_EQ(port.requests.size(), 1u);
        static const Request none;
        return port.requests.empty() ? none : port.requests.back();
    }

    FakeDevicePort port;
    CVelDev device{&port};
};

}  // namespace ordwen::test
