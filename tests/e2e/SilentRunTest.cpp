// The built program run as a process in a temporary tool directory (library,
// config.ini, image, installer stand-in) against emulated readers; checks what
// a production script sees: config.ini's "Error Code" and the reader's flash.
// These runs wait in real time, as the shipped program does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "ToolDirFixture.h"

namespace {

namespace fs = std::filesystem;

class SilentRunTest : public CToolDirFixture {};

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

    // update|"<tool dir><flavour><sep>velmira.inf "|<hardware ID>|, where a
    // 64-bit tool always takes the 64-bit installer.
#ifdef _WIN64
    const char* expectedFlavour = "64bitrelease";
#else
    const char* expectedFlavour = "32bitrelease";
#endif
    const std::string args = root.ReadText("installer-args.txt");
    const std::string inf = (fs::path(expectedFlavour) / "velmira.inf").string() + " |";
    EXPECT_EQ(args.rfind("update|", 0), 0u) << args;
    EXPECT_NE(args.find(inf + "USB\\VID_3A7C&PID_0105|"), std::string::npos) << args;
    const auto image = Sample();
    const auto flash = world.Dump(index);
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

TEST_F(SilentRunTest, RunsWithoutAReaderOrImageOrLibraryStoreTheirCodes) {
    // No config.ini at all: the file is created holding only the code.
    std::string diskIndex;
    ASSERT_EQ(world.Emu("add-disk", "", &diskIndex), 0);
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
#ifdef _WIN32
    // There the program opens its dialog and waits for an operator; the
    // dialog scenarios under wine drive it.
    GTEST_SKIP() << "the dialog opens without the switch";
#endif
    const int index = AddReader("--route scsi");
    const auto before = world.Dump(index);
    fs::copy_file(SAMPLE_FIRMWARE_PATH, toolDir / "firmware.bin");
    root.WriteText("tool/config.ini", "[TARVOLIN Config]\r\nFW Path=firmware.bin\r\nError Code=7\r\n");
    std::string output;
    std::string errors;
    RunTool("-S", &output, &errors);
    EXPECT_EQ(world.Dump(index), before);
    EXPECT_NE(Config().find("Error Code=7"), std::string::npos);
#ifndef _WIN32
    // No terminal to draw the dialog on: one line on how to run silent mode.
    EXPECT_EQ(output, "");
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find("\"tarvolin -s\""), std::string::npos) << errors;
    EXPECT_NE(errors.find("\"FW Path\""), std::string::npos) << errors;
#endif
}

}  // namespace
