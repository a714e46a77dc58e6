// The transport and the command sets against an emulated reader: the request
// blocks this library builds must be the ones the emulated driver reads, in
// both forms, and the reader's answers must come back intact.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CVelDev.h"
#include "EmulatorWorld.h"
#include "IDevicePort.h"
#include "InProcessEmulator.h"
#include "ReaderReturn.h"

namespace ordwen::test {
namespace {

constexpr uint32_t kChunk = 4096;

class EmulatedReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Emu({"add", "--revision", "2.07"}), 0);
        port = CreateEmulatorDevicePort(world.Dir().u8string());
        ASSERT_TRUE(port);
        ASSERT_TRUE(Open());
    }

    void TearDown() override {
        device.reset();
        port.reset();
    }

    // Runs ordwen-emu on this test's world: the verb, then what follows DIR.
    int Emu(const std::vector<std::string>& args) {
        std::string errors;
        const int status = world.Run(args, nullptr, &errors);
        EXPECT_EQ(errors, "");
        return status;
    }

    // Opens the first reader of the vendor storage class, as the open export does.
    bool Open() {
        device.reset();
        DeviceSet set = port->OpenClassSet(kGuidVelUsbStorClass);
        if (set == nullptr) return false;
        std::wstring path;
        DevNode node = 0;
        const InterfaceLookup found = port->GetInterface(set, 0, path, node);
        port->CloseClassSet(set);
        if (found != InterfaceLookup::Found) return false;
        device = std::make_unique<CVelDev>(port.get());
        device->handle = port->OpenDevicePath(path);
        return device->handle != kInvalidOsHandle;
    }

    // A restarted reader is away for some enumerations of its class.
    bool Reopen() {
        device.reset();
        return WaitForReader([this] { return Open(); }) != 0;
    }

    std::string Revision() {
        uint8_t inquiry[36] = {};
        EXPECT_EQ(device->Inquiry(inquiry, sizeof inquiry), 1);
        return std::string(reinterpret_cast<char*>(inquiry) + 32, 4);
    }

    std::vector<TraceLine> Trace() const { return world.Trace(); }

    CTempDir root;
    CEmulatorWorld world{InProcessEmulator(), root.Path()};
    std::unique_ptr<IDevicePort> port;
    std::unique_ptr<CVelDev> device;
};

TEST_F(EmulatedReaderTest, IdentityStatusMemoryAndPhy) {
    uint8_t inquiry[36] = {};
    ASSERT_EQ(device->Inquiry(inquiry, sizeof inquiry), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry) + 8, 8), "BRENMOOR");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry) + 32, 4), "2.07");

    uint8_t status[16] = {};
    ASSERT_EQ(device->ReadStatus(status, sizeof status), 1);
    EXPECT_EQ(status[14] & 0x01, 0x01);

    uint8_t watchdog = 0xAA;
    ASSERT_EQ(device->ReadMem(0xFE3A, 1, &watchdog, 1), 1);
    EXPECT_EQ(watchdog, 0x01);
    uint8_t cleared = 0x00;
    ASSERT_EQ(device->WriteMem(0xFE3A, 1, &cleared, 1), 1);
    ASSERT_EQ(device->ReadMem(0xFE3A, 1, &watchdog, 1), 1);
    EXPECT_EQ(watchdog, 0x00);

    for (uint8_t reg : {0x00, 0x21, 0x5A, 0xF3}) {
        uint8_t value = 0;
        ASSERT_EQ(device->ReadPhyReg(reg, &value), 1) << int(reg);
        EXPECT_EQ(value, reg ^ 0x5A) << int(reg);
    }
}

TEST_F(EmulatedReaderTest, FlashRoundTripInRomCodeChangesTheRevision) {
    std::vector<uint8_t> chunk(kChunk);
    EXPECT_EQ(device->ReadFlash(0, kChunk, chunk.data(), kChunk), 0);  // flash code refuses

    uint8_t reply[16] = {};
    ASSERT_EQ(device->ResetRom(reply, 0), 1);
    ASSERT_TRUE(Reopen());
    EXPECT_EQ(Revision(), "ROM ");

    ASSERT_EQ(device->EraseFlash(1), 1);
    for (uint32_t i = 0; i < kChunk; ++i) chunk[i] = static_cast<uint8_t>(i * 7 + 3);
    std::memcpy(chunk.data() + 0x10, "3.14", 4);
    ASSERT_EQ(device->WriteFlash(0, kChunk, chunk.data(), kChunk), 1);
    std::vector<uint8_t> back(kChunk, 0);
    ASSERT_EQ(device->ReadFlash(0, kChunk, back.data(), kChunk), 1);
    EXPECT_EQ(back, chunk);
    EXPECT_EQ(device->lastTransferLength, kChunk);

    // A short read goes through the buffered block and still lands right.
    uint8_t small[64] = {};
    ASSERT_EQ(device->ReadFlash(0x100, sizeof small, small, sizeof small), 1);
    EXPECT_EQ(std::memcmp(small, chunk.data() + 0x100, sizeof small), 0);

    ASSERT_EQ(device->Rst2FlashCode(1), 1);
    ASSERT_TRUE(Reopen());
    EXPECT_EQ(Revision(), "3.14");
}

TEST_F(EmulatedReaderTest, TraceShowsTheFormChosenByLength) {
    std::vector<uint8_t> buffer(128);
    ASSERT_EQ(device->ReadMem(0xFE00, 127, buffer.data(), 127), 1);
    ASSERT_EQ(device->ReadMem(0xFE00, 128, buffer.data(), 128), 1);
    const std::vector<TraceLine> lines = Trace();
    ASSERT_GE(lines.size(), 2u);
    const TraceLine& buffered = lines[lines.size() - 2];
    const TraceLine& direct = lines.back();
    EXPECT_EQ(buffered.Get("form"), "buffered") << buffered.raw;
    EXPECT_EQ(buffered.Get("len"), "127") << buffered.raw;
    EXPECT_EQ(buffered.Get("cdb"), "f00dfe00007f00000000000000000000") << buffered.raw;
    EXPECT_EQ(direct.Get("form"), "direct") << direct.raw;
    EXPECT_EQ(direct.Get("len"), "128") << direct.raw;
    EXPECT_EQ(direct.Get("code"), "0x4d014") << direct.raw;
    EXPECT_EQ(direct.Get("dir"), "in") << direct.raw;
}

TEST_F(EmulatedReaderTest, SenseAndShortTransfersReachTheCaller) {
    ASSERT_EQ(Emu({"fault", "0", "sense", "1"}), 0);
    uint8_t status[16] = {};
    EXPECT_EQ(device->ReadStatus(status, sizeof status), 0);
    EXPECT_STREQ(device->lastMessage, "SCSI PASS THROUGH Fail!");
    EXPECT_EQ(device->ReadStatus(status, sizeof status), 1);

    ASSERT_EQ(Emu({"fault", "0", "short", "1"}), 0);
    uint8_t inquiry[36];
    std::memset(inquiry, 0xEE, sizeof inquiry);
    device->Inquiry(inquiry, sizeof inquiry);
    ASSERT_LT(device->lastTransferLength, 36u);
    // Only the bytes that moved are written; the rest stays as it was.
    for (uint32_t i = device->lastTransferLength; i < 36; ++i) {
        EXPECT_EQ(inquiry[i], 0xEE) << i;
    }
}

class EmulatedDmReaderTest : public EmulatedReaderTest {
protected:
    void SetUp() override {
        EmulatedReaderTest::SetUp();
        ASSERT_EQ(Emu({"add", "--route", "dm", "--revision", "1.50"}), 0);
        // Reader 1 is the device-mode one; reader 0 stays untouched.
        ASSERT_EQ(Emu({"fault", "0", "unopenable"}), 0);
    }

    // Opens the first reader of the class that can be opened, waiting for it
    // after a restart.
    bool OpenDm() {
        device.reset();
        return WaitForReader([this] { return OpenFirstOpenable(); }) != 0;
    }

    bool OpenFirstOpenable() {
        DeviceSet set = port->OpenClassSet(kGuidVelUsbStorClass);
        if (set == nullptr) return false;
        std::wstring path;
        DevNode node = 0;
        OsHandle handle = kInvalidOsHandle;
        for (uint32_t at = 0; handle == kInvalidOsHandle &&
                              port->GetInterface(set, at, path, node) == InterfaceLookup::Found;
             ++at) {
            handle = port->OpenDevicePath(path);
        }
        port->CloseClassSet(set);
        if (handle == kInvalidOsHandle) return false;
        device = std::make_unique<CVelDev>(port.get());
        device->handle = handle;
        return true;
    }

    size_t TraceCount(const std::string& code) {
        size_t count = 0;
        for (const TraceLine& line : Trace()) count += line.Get("code") == code;
        return count;
    }
};

TEST_F(EmulatedDmReaderTest, DeviceModeDownloadWithRetries) {
    ASSERT_TRUE(OpenDm());
    ASSERT_NE(device->DmResetRom(), 0);
    ASSERT_TRUE(OpenDm());
    uint8_t pid[2] = {};
    ASSERT_NE(device->DmGetPID(pid), 0);
    EXPECT_EQ(pid[0] | (pid[1] << 8), kDownloadModeProductId);
    ASSERT_NE(device->DmEraseFlash(), 0);

    std::vector<uint8_t> frame(1 + kChunk);
    frame[0] = 0;  // first chunk of the pass
    for (uint32_t i = 0; i < kChunk; ++i) frame[1 + i] = static_cast<uint8_t>(i ^ 0xA5);
    std::memcpy(frame.data() + 1 + 0x10, "2.71", 4);

    // The first write is refused once; the retry gets it through.
    ASSERT_EQ(Emu({"fault", "1", "fail-write", "1"}), 0);
    EXPECT_EQ(device->DmWriteFlashWithRetry(frame.data(), 1 + kChunk), 1);
    EXPECT_EQ(TraceCount("0x2d2130"), 2u);

    EXPECT_EQ(device->DmVerifyFlashWithRetry(frame.data(), 1 + kChunk), 1);
    EXPECT_EQ(TraceCount("0x2d2134"), 1u);

    // Data the flash does not hold fails every one of the eight attempts.
    std::vector<uint8_t> other = frame;
    other[100] ^= 0xFF;
    EXPECT_EQ(device->DmVerifyFlashWithRetry(other.data(), 1 + kChunk), 0);
    EXPECT_EQ(TraceCount("0x2d2134"), 9u);

    ASSERT_NE(device->DmResetFlash(), 0);
    ASSERT_TRUE(OpenDm());
    EXPECT_EQ(Revision(), "2.71");
}

}  // namespace
}  // namespace ordwen::test
