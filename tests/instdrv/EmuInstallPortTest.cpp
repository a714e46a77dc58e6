// The emulated world as the system's device installation: which readers count
// as present devices of a hardware ID, and what installing changes.
#include <gtest/gtest.h>

#include <string>

#include "CEmuWorld.h"
#include "EmulatorWorld.h"
#include "IDriverInstallPort.h"

namespace {

using namespace instdrv;

// Hardware ID that every test here counts or installs for; a reader shows it only after the
// emulator's fault command sets its product ID to 0105.
const std::wstring kDownloadModeId = L"USB\\VID_3A7C&PID_0105";

class EmuInstallPortTest : public ::testing::Test {
protected:
    // Creates a fresh install port on each call, so every count reads the world as it is now. The
    // count starts at -1, so a failed listing that never sets it also shows in the returned value.
    int Count(const std::wstring& hardwareId) {
        int count = -1;
        std::string error;
        EXPECT_TRUE(CreateEmulatorDriverInstallPort(world.Dir().string())->CountPresentDevices(hardwareId, count, error))
            << error;
        return count;
    }
    CUpdateOutcome Update() {
        return CreateEmulatorDriverInstallPort(world.Dir().string())->UpdateDriver(kDownloadModeId, L"unused.inf");
    }
    // Reads the flag back from the emulated world's saved state, not from the port, so it shows
    // what an update actually stored.
    bool DriverInstalled() {
        ordwen::emu::CEmuWorld state(world.Dir());
        std::string error;
        EXPECT_TRUE(state.Load(error)) << error;
        return state.DriverInstalled();
    }

    CTempDir root;
    CEmulatorWorld world{ORDWEN_EMU_PATH, root.Path() / "readers"};
};

TEST_F(EmuInstallPortTest, OnlyUsbReadersShowingTheProductIdMatchIgnoringCase) {
    ASSERT_EQ(world.AddReader("--route dm"), 0);              // flash code: product ID 0x0101
    ASSERT_EQ(world.AddReader("--route dm --attach pcie-stor"), 1);
    // Neither reader shows product ID 0105 yet, so nothing matches.
    EXPECT_EQ(Count(kDownloadModeId), 0);
    ASSERT_EQ(world.Emu("fault", "0 pid 0105"), 0);
    ASSERT_EQ(world.Emu("fault", "1 pid 0105"), 0);            // not on USB: never a USB hardware ID
    // Only reader 0 counts: reader 1 also shows 0105 but is attached as pcie-stor, not on USB.
    EXPECT_EQ(Count(kDownloadModeId), 1);
    // A lower-case spelling of the same ID matches the same reader.
    EXPECT_EQ(Count(L"usb\\vid_3a7c&pid_0105"), 1);
    EXPECT_EQ(Count(L"USB\\VID_3A7C&PID_0101"), 0);
    ASSERT_EQ(world.AddReader("--route dm --attach disk"), 2);
    ASSERT_EQ(world.Emu("fault", "2 pid 0105"), 0);
    // A reader attached as a disk still counts as a USB device, unlike the pcie-stor one.
    EXPECT_EQ(Count(kDownloadModeId), 2);
}

TEST_F(EmuInstallPortTest, InstallingMarksTheDriverOnceAndNeedsAMatchingReader) {
    ASSERT_EQ(world.AddReader("--route dm"), 0);
    // With no reader showing the ID, the update reports NoDevice and the world keeps the driver
    // unmarked.
    EXPECT_EQ(Update().result, UpdateResult::NoDevice);
    EXPECT_FALSE(DriverInstalled());

    ASSERT_EQ(world.Emu("fault", "0 pid 0105"), 0);
    EXPECT_EQ(Update().result, UpdateResult::Installed);
    EXPECT_TRUE(DriverInstalled());
    // A second update on the same world reports AlreadyCurrent rather than installing again.
    EXPECT_EQ(Update().result, UpdateResult::AlreadyCurrent);
    EXPECT_TRUE(DriverInstalled());
}

TEST_F(EmuInstallPortTest, ADamagedWorldIsAFailureNotAnEmptyOne) {
    ASSERT_EQ(world.AddReader("--route dm"), 0);
    std::filesystem::path state = ordwen::emu::CEmuWorld(world.Dir()).StatePath();
    // Overwrites the world's state file with text that is not a world, so a broken state cannot
    // pass as a world with zero devices.
    WriteFileText(state, "not a world\n");
    int count = -1;
    std::string error;
    EXPECT_FALSE(CreateEmulatorDriverInstallPort(world.Dir().string())->CountPresentDevices(kDownloadModeId, count, error));
    EXPECT_NE(error.find("emulated world cannot be read"), std::string::npos) << error;
    // The update fails as well, instead of reporting NoDevice.
    EXPECT_EQ(Update().result, UpdateResult::Failed);
}

}  // namespace
