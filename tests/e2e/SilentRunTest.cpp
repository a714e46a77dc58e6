// The built program run as a process in a temporary tool directory (library,
// config.ini, image, installer stand-in) against emulated readers; checks what
// a production script sees: config.ini's "Error Code" and the reader's flash.
// These runs wait in real time, as the shipped program does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../tool/EmulatorWorld.h"
#include "../tool/TempDir.h"

namespace {

namespace fs = std::filesystem;

class SilentRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(toolDir);
        fs::copy_file(TARVOLIN_PATH, toolDir / fs::path(TARVOLIN_PATH).filename());
        fs::copy_file(ORDWEN_LIBRARY_PATH, toolDir / fs::path(ORDWEN_LIBRARY_PATH).filename());
        SetEnvironmentVariable("ORDWEN_EMULATOR", world.Dir().string());
    }

    std::vector<uint8_t> Sample() const {
        std::ifstream in(SAMPLE_FIRMWARE_PATH, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    int AddReader(const std::string& args) {
        std::string out;
        EXPECT_EQ(world.Emu("add", args, &out), 0);
        return std::atoi(out.c_str());
    }
    void RunTool(const std::string& args = "-s") {
        const fs::path exe = toolDir / fs::path(TARVOLIN_PATH).filename();
        RunShell(Quote(exe.string()) + " " + args, nullptr, root.Path());
    }
    std::string Config() const { return root.ReadText("tool/config.ini"); }

    CTempDir root;
    fs::path toolDir = root.Path() / "tool";
    CEmulatorWorld world{ORDWEN_EMU_PATH, root.Path() / "readers"};
};

TEST_F(SilentRunTest, SampleImageReachesAScsiReaderAndTheCodeIsZero) {
    const int index = AddReader("--route scsi --revision 1.00");
    fs::copy_file(SAMPLE_FIRMWARE_PATH, toolDir / "firmware.bin");
    root.WriteText("tool/config.ini", "[TARVOLIN Config]\r\nFW Path=firmware.bin\r\n; kept\r\n[Other]\r\nk=v\r\n");
    RunTool();
    const std::string config = Config();
    EXPECT_NE(config.find("Error Code=0\r\n"), std::string::npos) << config;
    EXPECT_NE(config.find("FW Path=firmware.bin\r\n"), std::string::npos) << config;
    EXPECT_NE(config.find("k=v"), std::string::npos) << config;
    const auto image = Sample();
    const auto flash = world.Dump(index);
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_EQ(world.Field(index, "revision"), "1.02");
}

TEST_F(SilentRunTest, DmReaderThatNeedsTheDriverGetsItFromTheInstallerStandIn) {
    const int index = AddReader("--route dm --revision 1.00");
    ASSERT_EQ(world.Emu("fault", std::to_string(index) + " need-driver"), 0);
    for (const char* flavour : {"32bitrelease", "64bitrelease"}) {
        fs::create_directories(toolDir / flavour);
        fs::copy_file(INSTALLER_STAND_IN_PATH, toolDir / flavour / "instdrv.exe");
    }
    fs::copy_file(SAMPLE_FIRMWARE_PATH, toolDir / "firmware.bin");
    root.WriteText("tool/config.ini", "[TARVOLIN Config]\r\nFW Path=firmware.bin\r\n");
    RunTool();
    EXPECT_NE(Config().find("Error Code=0"), std::string::npos) << Config();

    // update|"<tool dir>32bitrelease<sep>velmira.inf "|<hardware ID>|
    const std::string args = root.ReadText("installer-args.txt");
    const std::string inf = (fs::path("32bitrelease") / "velmira.inf").string() + " |";
    EXPECT_EQ(args.rfind("update|", 0), 0u) << args;
    EXPECT_NE(args.find(inf + "USB\\VID_1D6B&PID_0105|"), std::string::npos) << args;
    const auto image = Sample();
    const auto flash = world.Dump(index);
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

TEST_F(SilentRunTest, RunsWithoutAReaderOrImageOrLibraryStoreTheirCodes) {
    // No config.ini at all: the file is created holding only the code.
    ASSERT_EQ(world.Emu("add-disk", ""), 0);
    RunTool();
    EXPECT_NE(Config().find("[TARVOLIN Config]\r\nError Code=103\r\n"), std::string::npos) << Config();
    EXPECT_EQ(Config().find("FW Path"), std::string::npos) << Config();

    fs::copy_file(SAMPLE_FIRMWARE_PATH, toolDir / "firmware.bin");
    root.WriteText("tool/config.ini", "[TARVOLIN Config]\r\nFW Path=firmware.bin\r\n");
    RunTool("--not-silent -s");
    EXPECT_NE(Config().find("Error Code=104"), std::string::npos) << Config();

    fs::remove(toolDir / fs::path(ORDWEN_LIBRARY_PATH).filename());
    RunTool();
    EXPECT_NE(Config().find("Error Code=105"), std::string::npos) << Config();
}

TEST_F(SilentRunTest, WithoutTheSwitchNothingIsFlashedButTheConfigIsWritten) {
    const int index = AddReader("--route scsi");
    const auto before = world.Dump(index);
    fs::copy_file(SAMPLE_FIRMWARE_PATH, toolDir / "firmware.bin");
    root.WriteText("tool/config.ini", "[TARVOLIN Config]\r\nFW Path=firmware.bin\r\nError Code=7\r\n");
    RunTool("-S");
    EXPECT_EQ(world.Dump(index), before);
    EXPECT_NE(Config().find("Error Code=7"), std::string::npos);
}

}  // namespace
