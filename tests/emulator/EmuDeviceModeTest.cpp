// The device-mode route: product IDs, the restart into ROM code as a vendor
// storage device, sequence-numbered frames, the download-mode driver.
#include "EmuTestSupport.h"

namespace ordwen {
namespace emutest {
namespace {

// Each test starts with one device-mode reader attached as a disk, and the port is created after
// the add, so it loads that reader.
class EmuDeviceMode : public ::testing::Test {
protected:
    void SetUp() override {
        world.Cli({"add", "--route", "dm", "--attach", "disk"});
        port = CreateEmulatorDevicePort(world.Dir());
    }

    // Pid reads the product ID through kIoctlDmGetPid; the port reports 2 bytes returned, and
    // zeroing value first keeps the upper bytes at 0.
    uint16_t Pid(OsHandle h) {
        uint32_t value = 0;
        uint32_t returned = 0;
        EXPECT_EQ(port->DeviceControl(h, kIoctlDmGetPid, nullptr, 0, &value, sizeof value, &returned), 1);
        EXPECT_EQ(returned, 2u);
        return static_cast<uint16_t>(value);  // little-endian, like the driver writes it
    }

    // A control with optional input and no output; an empty input goes as a null pointer with
    // length 0, and the result is 1 on success and 0 when refused.
    int Control(OsHandle h, uint32_t code, std::vector<uint8_t> input = {}) {
        return port->DeviceControl(h, code, input.empty() ? nullptr : input.data(),
                                   static_cast<uint32_t>(input.size()), nullptr, 0, nullptr);
    }

    // One sequence byte, then count bytes of the image from offset; for example, Frame(2, image,
    // 8192, 1) is 2 bytes long: 0x02 followed by image[8192].
    static std::vector<uint8_t> Frame(uint8_t seq, const std::vector<uint8_t>& image, size_t offset, size_t count) {
        std::vector<uint8_t> frame(1 + count);
        frame[0] = seq;
        std::copy(image.begin() + offset, image.begin() + offset + count, frame.begin() + 1);
        return frame;
    }

    // From flash code on the disk to ROM code on the vendor storage class.
    OsHandle EnterRom() {
        const OsHandle disk = OpenFirst(*port, kGuidDevInterfaceDisk);
        EXPECT_EQ(Pid(disk), 0x0101);
        EXPECT_EQ(SendScsi(*port, disk, Cdb({0xF0, 0x00}), true, {}, false).senseLength, 0);
        // Right after the vendor-block restart, the first look at the vendor class finds nothing,
        // and the next look finds the ROM device with "pid_0105" in its path.
        EXPECT_EQ(OpenFirst(*port, kGuidVelUsbStorClass), kInvalidOsHandle);
        std::wstring path;
        const OsHandle rom = OpenFirst(*port, kGuidVelUsbStorClass, 0, &path);
        EXPECT_NE(path.find(L"pid_0105"), std::wstring::npos);
        EXPECT_EQ(CountInterfaces(*port, kGuidDevInterfaceDisk), 0u) << "the disk is gone in ROM code";
        return rom;
    }

    TempWorld world;
    std::unique_ptr<IDevicePort> port;
};

TEST_F(EmuDeviceMode, FullDownloadByFramesChangesTheRevision) {
    const OsHandle rom = EnterRom();
    EXPECT_EQ(Pid(rom), 0x0105);
    // 8193 bytes make two full 4096-byte frames and one 1-byte frame (sequence 0, 1, 2); "9.01" is
    // placed at offset 0x10, where the revision lives.
    std::vector<uint8_t> image(8193);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7);
    image[0x10] = '9'; image[0x11] = '.'; image[0x12] = '0'; image[0x13] = '1';
    ASSERT_EQ(Control(rom, kIoctlDmEraseFlash), 1);
    // A write pass, then a verify pass, each with its sequence starting again at 0.
    for (uint32_t code : {kIoctlDmWriteFlash, kIoctlDmVerifyFlash}) {
        EXPECT_EQ(Control(rom, code, Frame(0, image, 0, 4096)), 1);
        EXPECT_EQ(Control(rom, code, Frame(1, image, 4096, 4096)), 1);
        EXPECT_EQ(Control(rom, code, Frame(2, image, 8192, 1)), 1);
    }
    ASSERT_EQ(Control(rom, kIoctlDmResetFlash), 1);
    // One look at the disk class comes before opening it, as after the restart in EnterRom;
    // INQUIRY bytes 32 to 35 then carry the new revision.
    CountInterfaces(*port, kGuidDevInterfaceDisk);
    const OsHandle disk = OpenFirst(*port, kGuidDevInterfaceDisk);
    const ScsiReply r = SendScsi(*port, disk, Cdb({0x12, 0, 0, 0, 36}), true, std::vector<uint8_t>(36), false);
    EXPECT_EQ(std::string(r.data.begin() + 32, r.data.end()), "9.01");
}

TEST_F(EmuDeviceMode, FramesOutOfSequenceOrMismatchingFail) {
    const OsHandle rom = EnterRom();
    std::vector<uint8_t> image(8192, 0x5A);
    ASSERT_EQ(Control(rom, kIoctlDmEraseFlash), 1);
    // Sequence rules: a pass starts at 0, no frame may be skipped, a sequence byte alone is
    // refused, and 4098 bytes carry 4097 data bytes, one more than 4096.
    EXPECT_EQ(Control(rom, kIoctlDmWriteFlash, Frame(1, image, 0, 4096)), 0) << "a pass starts at 0";
    EXPECT_EQ(Control(rom, kIoctlDmWriteFlash, Frame(0, image, 0, 4096)), 1);
    EXPECT_EQ(Control(rom, kIoctlDmWriteFlash, Frame(2, image, 4096, 4096)), 0) << "frame 1 skipped";
    EXPECT_EQ(Control(rom, kIoctlDmWriteFlash, Frame(1, image, 4096, 4096)), 1);
    EXPECT_EQ(Control(rom, kIoctlDmWriteFlash, {0x02}), 0) << "a frame without data";
    EXPECT_EQ(Control(rom, kIoctlDmWriteFlash, std::vector<uint8_t>(4098, 0)), 0) << "more than 4096 bytes";

    std::vector<uint8_t> wrong = image;
    // Byte 5000 lies in frame 1 (bytes 4096 to 8191), so frame 0 verifies and frame 1 fails, and
    // frame 1 can then be sent again with the same sequence number.
    wrong[5000] ^= 1;
    EXPECT_EQ(Control(rom, kIoctlDmVerifyFlash, Frame(0, wrong, 0, 4096)), 1);
    EXPECT_EQ(Control(rom, kIoctlDmVerifyFlash, Frame(1, wrong, 4096, 4096)), 0);
    EXPECT_EQ(Control(rom, kIoctlDmVerifyFlash, Frame(1, image, 4096, 4096)), 1) << "the retry of a frame";
}

TEST_F(EmuDeviceMode, DeviceModeCommandsNeedRomCodeAndFaultsFailThem) {
    const OsHandle disk = OpenFirst(*port, kGuidDevInterfaceDisk);
    // On the disk, still in flash code, the device-mode commands are refused.
    EXPECT_EQ(Control(disk, kIoctlDmEraseFlash), 0);
    EXPECT_EQ(Control(disk, kIoctlDmWriteFlash, {0, 1}), 0);
    const OsHandle rom = EnterRom();
    // Each fault set through the command line is seen by the port that is already open; a pid
    // fault replaces 0x0105 until clear restores it.
    world.Cli({"fault", "0", "fail-erase"});
    EXPECT_EQ(Control(rom, kIoctlDmEraseFlash), 0);
    world.Cli({"fault", "0", "fail-write-always"});
    EXPECT_EQ(Control(rom, kIoctlDmWriteFlash, {0, 1}), 0);
    world.Cli({"fault", "0", "fail-reset"});
    EXPECT_EQ(Control(rom, kIoctlDmResetFlash), 0);
    world.Cli({"fault", "0", "pid", "0777"});
    EXPECT_EQ(Pid(rom), 0x0777);
    world.Cli({"fault", "0", "clear"});
    EXPECT_EQ(Pid(rom), 0x0105);
    EXPECT_EQ(Control(rom, kIoctlDmEraseFlash), 1);
}

TEST_F(EmuDeviceMode, NeedDriverKeepsTheRomDeviceAwayUntilTheDriverIsInstalled) {
    world.Cli({"fault", "0", "need-driver"});
    const OsHandle disk = OpenFirst(*port, kGuidDevInterfaceDisk);
    SendScsi(*port, disk, Cdb({0xF0, 0x00}), true, {}, false);
    // Under need-driver, six looks after the restart find no vendor device; once the driver is
    // installed, the next look finds it.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(CountInterfaces(*port, kGuidVelUsbStorClass), 0u) << i;
    world.Cli({"driver", "install"});
    EXPECT_EQ(CountInterfaces(*port, kGuidVelUsbStorClass), 1u);
}

TEST_F(EmuDeviceMode, LunDriveQueryNamesTheDriveLetter) {
    const OsHandle disk = OpenFirst(*port, kGuidDevInterfaceDisk);
    uint8_t out[32];
    uint32_t returned = 0;
    ASSERT_EQ(port->DeviceControl(disk, kIoctlGetLunDrive, nullptr, 0, out, sizeof out, &returned), 1);
    EXPECT_EQ(returned, 32u);
    EXPECT_EQ(out[1], 'E');
    // The query needs a 32-byte output buffer: byte 1 holds the letter, and a 31-byte buffer is
    // refused.
    EXPECT_EQ(port->DeviceControl(disk, kIoctlGetLunDrive, nullptr, 0, out, 31, &returned), 0);
}

}  // namespace
}  // namespace emutest
}  // namespace ordwen
