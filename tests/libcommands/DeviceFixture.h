// A device object on the recording fake port, with a handle already set.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "CVelDev.h"
#include "FakeDevicePort.h"

namespace ordwen::test {

constexpr OsHandle kTestHandle = 0x2A;

// One row of a command table: the call and the one pass-through request it
// must make.
struct CommandCase {
    const char* name;
    std::function<int32_t(CVelDev&, uint8_t*)> call;
    std::vector<uint8_t> cdb;
    uint8_t direction;
    uint32_t length;
    uint32_t form;  // the buffered or the direct control code
};

class DeviceTest : public ::testing::Test {
protected:
    DeviceTest() { device.handle = kTestHandle; }

    const Request& Only() {
        EXPECT_EQ(port.requests.size(), 1u);
        static const Request none;
        return port.requests.empty() ? none : port.requests.back();
    }

    // Each row on its own: the call succeeds with exactly its request.
    void ExpectEachSendsItsBlock(const std::vector<CommandCase>& cases, uint8_t* buffer) {
        for (const CommandCase& c : cases) {
            SCOPED_TRACE(c.name);
            port.requests.clear();
            EXPECT_EQ(c.call(device, buffer), 1);
            ASSERT_EQ(port.requests.size(), 1u);
            const Request& r = port.requests[0];
            EXPECT_EQ(r.code, c.form);
            EXPECT_EQ(r.Cdb(), c.cdb);
            EXPECT_EQ(r.Direction(), c.direction);
            EXPECT_EQ(r.TransferLength(), c.length);
        }
    }

    FakeDevicePort port;
    CVelDev device{&port};
};

}  // namespace ordwen::test
