// The device-mode control codes, the retrying write and verify, and the
// smart-card vendor control code.

#include <functional>
#include <vector>

#include "DeviceFixture.h"

namespace ordwen::test {
namespace {

// Tests the device-mode operations, which go to the driver as single control requests rather than
// as pass-through blocks. Each must carry its own control code, the handle set by the fixture, and
// input and output buffers of fixed sizes. Answers are copied into the caller's buffers, and the
// platform's result is returned unchanged. The retrying write and verify resend the same frame
// until a call returns exactly 1, at most eight times. The smart-card vendor code reports through
// its length pointer how many bytes came back.
class DeviceModeTest : public DeviceTest {};

// One row: the call and the control request it must make, with the input and output sizes the
// driver sees.
struct ControlCase {
    const char* name;
    std::function<int32_t(CVelDev&, uint8_t*)> call;
    uint32_t code;
    uint32_t inputLength;   // 0: no input buffer
    uint32_t outputLength;  // 0: no output buffer
};

TEST_F(DeviceModeTest, EachOperationIsOneControlRequest) {
    // 4097 bytes: one leading sequence byte and a 4096-byte chunk, all sent as input.
    std::vector<uint8_t> frame(4097, 0x6D);
    const ControlCase cases[] = {
        {"GetLunDrive", [](CVelDev& d, uint8_t* b) { return d.GetLunDrive(b); }, kIoctlGetLunDrive, 0, 32},
        {"DmGetPID", [](CVelDev& d, uint8_t* b) { return d.DmGetPID(b); }, kIoctlDmGetPid, 0, 2},
        {"DmEraseFlash", [](CVelDev& d, uint8_t*) { return d.DmEraseFlash(); }, kIoctlDmEraseFlash, 0, 0},
        {"DmWriteFlash", [&](CVelDev& d, uint8_t*) { return d.DmWriteFlash(frame.data(), 4097); },
         kIoctlDmWriteFlash, 4097, 0},
        {"DmVerifyFlash", [&](CVelDev& d, uint8_t*) { return d.DmVerifyFlash(frame.data(), 100); },
         kIoctlDmVerifyFlash, 100, 0},
        {"DmResetFlash", [](CVelDev& d, uint8_t*) { return d.DmResetFlash(); }, kIoctlDmResetFlash, 0, 0},
        {"DmResetRom", [](CVelDev& d, uint8_t*) { return d.DmResetRom(); }, kIoctlDmResetRom, 0, 0},
    };
    uint8_t out[64];
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        port.requests.clear();
        EXPECT_EQ(c.call(device, out), 1);
        const Request& r = Only();
        EXPECT_EQ(r.handle, kTestHandle);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.inputLength, c.inputLength);
        EXPECT_EQ(r.outputLength, c.outputLength);
        // An operation with no output size must pass a null output buffer, not merely an empty
        // one.
        EXPECT_EQ(r.outputNull, c.outputLength == 0);
        if (c.inputLength != 0) {
            // The frame goes to the driver unchanged, sequence byte and all.
            EXPECT_EQ(r.input, std::vector<uint8_t>(frame.begin(), frame.begin() + c.inputLength));
        } else {
            EXPECT_TRUE(r.input.empty());
        }
    }
}

TEST_F(DeviceModeTest, AnswersReachTheCallerAndResultsPassThrough) {
    port.script = {Answer{1, 0, std::nullopt, Bytes({0x05, 0x01})}};
    // pid[2] is a sentinel: DmGetPID takes two bytes, so the third must stay 0x77.
    uint8_t pid[3] = {0, 0, 0x77};
    EXPECT_EQ(device.DmGetPID(pid), 1);
    EXPECT_EQ(pid[0], 0x05);
    EXPECT_EQ(pid[1], 0x01);
    EXPECT_EQ(pid[2], 0x77);

    std::vector<uint8_t> drives(32);
    // Thirty-two distinct letters from 'C' on, so any misplaced or missing byte shows.
    for (size_t i = 0; i < drives.size(); ++i) drives[i] = static_cast<uint8_t>('C' + i);
    port.script = {Answer{1, 0, std::nullopt, drives}};
    uint8_t got[32] = {};
    EXPECT_EQ(device.GetLunDrive(got), 1);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 32), drives);

    // The platform's result comes back unchanged, whatever nonzero value it is.
    port.script = {Answer{7, 0, std::nullopt, {}}, Answer{0, 0, std::nullopt, {}}};
    // A result of 7 is returned as 7, not reduced to 1, and 0 comes back as 0.
    EXPECT_EQ(device.DmEraseFlash(), 7);
    EXPECT_EQ(device.DmResetRom(), 0);
    EXPECT_EQ(device.lastMessage, nullptr);  // device-mode failures record nothing
}

TEST_F(DeviceModeTest, RetryingWriteAndVerifyStopAtTheFirstExactOne) {
    struct Case {
        const char* name;
        std::vector<int> results;  // per call; missing calls fail
        size_t calls;
        int32_t result;
    };
    // The last row shows that success means exactly 1. Results of 2 are retried, and after eight
    // calls the last result, 3, is returned.
    const Case cases[] = {
        {"first call succeeds", {1}, 1, 1},
        {"third call succeeds", {0, 0, 1}, 3, 1},
        {"eighth call succeeds", {0, 0, 0, 0, 0, 0, 0, 1}, 8, 1},
        {"never succeeds", {}, 8, 0},
        {"nonzero other than one keeps retrying", {2, 2, 2, 2, 2, 2, 2, 3}, 8, 3},
    };
    std::vector<uint8_t> frame(4097, 0x21);
    // A distinct first byte, so checking every request's input shows the whole frame is resent
    // unchanged on each attempt.
    frame[0] = 9;
    using Op = int32_t (CVelDev::*)(uint8_t*, uint32_t);
    // The same cases run against both retrying operations through a member-function pointer paired
    // with each one's control code.
    const std::pair<Op, uint32_t> ops[] = {{&CVelDev::DmWriteFlashWithRetry, kIoctlDmWriteFlash},
                                           {&CVelDev::DmVerifyFlashWithRetry, kIoctlDmVerifyFlash}};
    for (const auto& [op, code] : ops) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            port.requests.clear();
            port.script.clear();
            for (int result : c.results) port.script.push_back(Answer{result, 0, std::nullopt, {}});
            // Calls beyond the script answer 0, so a short script fails all its remaining
            // attempts.
            port.fallback.result = 0;

            EXPECT_EQ((device.*op)(frame.data(), 4097), c.result);

            ASSERT_EQ(port.requests.size(), c.calls);
            for (const Request& r : port.requests) {
                EXPECT_EQ(r.code, code);
                EXPECT_EQ(r.input, frame);
            }
        }
    }
}

TEST_F(DeviceModeTest, SmartCardControlCodeReportsTheBytesReturned) {
    uint8_t command[] = {0xF0, 0x1A, 0x00};
    // The answer holds three bytes but the capacity is 2, so out[2] stays 0 and the reported
    // length is 2.
    port.script = {Answer{1, 0, std::nullopt, Bytes({0x02, 0x00, 0x99})}};
    uint8_t out[8] = {};
    uint32_t outLength = 2;
    EXPECT_EQ(device.SCSendVendorCmd(command, 3, out, &outLength), 1);
    EXPECT_EQ(outLength, 2u);  // the capacity limits what comes back
    EXPECT_EQ(out[0], 0x02);
    EXPECT_EQ(out[2], 0x00);
    const Request& r = Only();
    EXPECT_EQ(r.code, kIoctlScVendorCmd);
    EXPECT_EQ(r.input, Bytes({0xF0, 0x1A, 0x00}));
    EXPECT_EQ(r.outputLength, 2u);

    port.script = {Answer{0, 0, std::nullopt, Bytes({1, 2})}};
    outLength = 8;
    // On failure the reported length is set to 0, even with a capacity of 8 and two bytes in the
    // answer.
    EXPECT_EQ(device.SCSendVendorCmd(command, 3, out, &outLength), 0);
    EXPECT_EQ(outLength, 0u);

    // Without a length pointer there is no output buffer.
    port.requests.clear();
    // With a null length pointer the request carries no output buffer, even though out points to
    // memory.
    EXPECT_EQ(device.SCSendVendorCmd(command, 3, out, nullptr), 1);
    EXPECT_TRUE(Only().outputNull);
}

}  // namespace
}  // namespace ordwen::test
