// The built instdrv as the tool runs it: a reader of the device-mode route
// that shows up in ROM code only once its driver is installed gets it from
// the real installer, started by the tool with its exact command line; and
// the installer's exit statuses as a script sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "CEmuWorld.h"
#include "EmulatorWorld.h"
#include "FirmwareTestImage.h"
#include "InstdrvExitCode.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;

const std::string kDownloadModeId = "USB\\VID_3A7C&PID_0105";

class RealInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(toolDir);
        world.UseForThisProcess();
    }
    bool DriverInstalled() const {
        ordwen::emu::CEmuWorld state(world.Dir());
        std::string error;
        EXPECT_TRUE(state.Load(error)) << error;
        return state.DriverInstalled();
    }
    int RunInstaller(const std::string& args, std::string* errors) {
        return RunShell(Quote(BuildTreePath(INSTDRV_PATH)) + " " + args, nullptr, root.Path(), errors);
    }

    CTempDir root;
    fs::path toolDir = root.Path() / "tool dir";
    CEmulatorWorld world{ORDWEN_EMU_PATH, root.Path() / "readers"};
};

TEST_F(RealInstallerTest, ToolRunsTheInstallerForADmReaderThatNeedsTheDriver) {
    const int index = world.AddReader("--route dm --revision 1.00");
    ASSERT_GE(index, 0);
    ASSERT_EQ(world.Emu("fault", std::to_string(index) + " need-driver"), 0);
    const fs::path tool = toolDir / fs::path(TARVOLIN_PATH).filename();
    fs::copy_file(TARVOLIN_PATH, tool);
    fs::copy_file(ORDWEN_LIBRARY_PATH, toolDir / fs::path(ORDWEN_LIBRARY_PATH).filename());
    for (const char* flavour : {"32bitrelease", "64bitrelease"}) {
        fs::create_directories(toolDir / flavour);
        fs::copy_file(INSTDRV_PATH, toolDir / flavour / "instdrv.exe");
        fs::copy_file(INF_FIXTURE_PATH, toolDir / flavour / "velmira.inf");
    }
    fs::copy_file(SAMPLE_FIRMWARE_PATH, toolDir / "firmware.bin");
    WriteFileText(toolDir / "config.ini", "[TARVOLIN Config]\r\nFW Path=firmware.bin\r\n");

    std::string output;
    RunShell(Quote(tool.string()) + " -s", &output, root.Path());
    const std::string config = ReadFileText(toolDir / "config.ini");
    EXPECT_NE(config.find("Error Code=0\r\n"), std::string::npos) << config << output;
    EXPECT_TRUE(DriverInstalled());
#ifndef _WIN32
    // The installer's own report, on the output it shares with the tool:
    // the INF path arrived without the space before its closing quote.
    const std::string inf = (toolDir / "32bitrelease" / "velmira.inf").string();
    EXPECT_NE(output.find("instdrv: installed the driver from \"" + inf + "\" for 1 device(s) with the hardware ID " +
                          kDownloadModeId),
              std::string::npos)
        << output;
#endif
    const auto image = ReadFileBytes(SAMPLE_FIRMWARE_PATH);
    const auto flash = world.Dump(index);
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_EQ(world.Field(index, "revision"), "1.02");
}

TEST_F(RealInstallerTest, ExitStatusesOfTheBuiltProgram) {
    ASSERT_EQ(world.AddReader("--route dm"), 0);
    const std::string inf = Quote(BuildTreePath(INF_FIXTURE_PATH) + " ");
    const std::string missing = Quote((root.Path() / "nowhere" / "velmira.inf").string() + " ");
    struct Case {
        std::string args;
        int status;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"", instdrv::kExitUsage, "bad command line: no arguments"},
        {"update " + inf, instdrv::kExitUsage, "expected 3 arguments, got 2"},
        {"update " + missing + " " + Quote(kDownloadModeId), instdrv::kExitInfUnreadable, "does not exist"},
        // The reader runs its flash code: no device shows the download-mode ID.
        {"update " + inf + " " + Quote(kDownloadModeId), instdrv::kExitNoDevice, "no present device has the hardware ID"},
    };
    for (const Case& c : cases) {
        std::string errors;
        EXPECT_EQ(RunInstaller(c.args, &errors), c.status) << c.args;
        EXPECT_NE(errors.find(c.line), std::string::npos) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    }
    EXPECT_FALSE(DriverInstalled());

    ASSERT_EQ(world.Emu("fault", "0 pid 0105"), 0);
    std::string errors;
    EXPECT_EQ(RunInstaller("update " + inf + " " + Quote(kDownloadModeId), &errors), instdrv::kExitInstalled) << errors;
    EXPECT_TRUE(DriverInstalled());
}

}  // namespace
