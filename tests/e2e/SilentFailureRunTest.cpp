// Silent runs that fail for a real cause (a library that lacks a function, a
// reader that will not restart or write, an image too large for the flash),
// and the rewrite of a hand-edited config.ini at exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "SpecialFiles.h"
#include "ToolDirFixture.h"

namespace {

namespace fs = std::filesystem;

class SilentFailureRunTest : public CToolDirFixture {
protected:
    // Writes `image` as the tool's firmware file and points config.ini at it.
    void UseImage(const std::vector<uint8_t>& image) {
        root.Write("tool/fw.bin", image);
        root.WriteText("tool/config.ini", "[TARVOLIN Config]\r\nFW Path=fw.bin\r\n");
    }
    std::string ErrorCodeLine() const {
        const std::string config = Config();
        const size_t key = config.find("Error Code=");
        if (key == std::string::npos) return "<none>";
        return config.substr(key, config.find("\r\n", key) - key);
    }
};

TEST_F(SilentFailureRunTest, ALibraryThatLacksABoundNameGives106BeforeTheImageIsRead) {
    struct Case {
        const char* library;  // built stand-in
        bool withImage;
        const char* expected;
    };
    // The complete stand-in shows that the stand-ins carry exactly the names
    // the tool binds: with it the run gets past the binding and finds no
    // reader, although the emulated world holds one.
    const Case cases[] = {
        {STAND_IN_LIBRARY_complete, true, "Error Code=104"},
        {STAND_IN_LIBRARY_NxOpenVelUsbDisk, true, "Error Code=106"},
        {STAND_IN_LIBRARY_NxDmResetRom, true, "Error Code=106"},
        {STAND_IN_LIBRARY_NxDmResetRom, false, "Error Code=106"},
    };
    const int index = AddReader("--route scsi --revision 1.00");
    const auto before = world.Dump(index);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.library) + (c.withImage ? " with image" : " without image"));
        PlaceLibrary(c.library);
        if (c.withImage) {
            UseImage(Sample());
        } else {
            root.WriteText("tool/config.ini", "[TARVOLIN Config]\r\nFW Path=missing.bin\r\n");
        }
        RunTool();
        EXPECT_EQ(ErrorCodeLine(), c.expected) << Config();
        EXPECT_NE(Config().find("FW Path="), std::string::npos) << Config();
    }
    EXPECT_EQ(world.Dump(index), before);
    EXPECT_EQ(world.Field(index, "mode"), "flash");
}

TEST_F(SilentFailureRunTest, AReaderThatRefusesToRestartGives107AndKeepsItsFirmware) {
    for (const char* route : {"scsi", "dm"}) {
        SCOPED_TRACE(route);
        fs::remove_all(world.Dir());
        const int index = AddReader(std::string("--route ") + route + " --revision 1.00");
        ASSERT_EQ(world.Emu("fault", std::to_string(index) + " fail-reset"), 0);
        const auto before = world.Dump(index);
        UseImage(Sample());
        RunTool();
        EXPECT_EQ(ErrorCodeLine(), "Error Code=107") << Config();
        EXPECT_EQ(world.Dump(index), before);
        EXPECT_EQ(world.Field(index, "mode"), "flash");
        EXPECT_EQ(world.Field(index, "revision"), "1.00");
    }
}

TEST_F(SilentFailureRunTest, FlashThatCannotBeErasedOrWrittenGives110) {
    struct Case {
        const char* route;
        const char* fault;
    };
    const Case cases[] = {
        {"scsi", "fail-erase"},
        {"scsi", "fail-write-always"},
        {"dm", "fail-erase"},
        {"dm", "fail-write-always"},
    };
    const auto image = Sample();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.route) + " " + c.fault);
        fs::remove_all(world.Dir());
        const int index = AddReader(std::string("--route ") + c.route + " --revision 1.00");
        ASSERT_EQ(world.Emu("fault", std::to_string(index) + " " + c.fault), 0);
        UseImage(image);
        RunTool();
        EXPECT_EQ(ErrorCodeLine(), "Error Code=110") << Config();
        const auto flash = world.Dump(index);
        ASSERT_GE(flash.size(), image.size());
        EXPECT_FALSE(std::equal(image.begin(), image.end(), flash.begin()));
    }
}

TEST_F(SilentFailureRunTest, OneFailedChunkWriteIsRetriedAndTheRunSucceeds) {
    const int index = AddReader("--route scsi --revision 1.00");
    // The third write command is the third chunk's first attempt.
    ASSERT_EQ(world.Emu("fault", std::to_string(index) + " fail-write 3"), 0);
    const auto image = Sample();
    UseImage(image);
    RunTool();
    EXPECT_EQ(ErrorCodeLine(), "Error Code=0") << Config();
    const auto flash = world.Dump(index);
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

TEST_F(SilentFailureRunTest, TheScsiRouteTakesAFullFlashImageButRefusesOneByteMore) {
    const int index = AddReader("--route scsi --revision 1.00");
    const auto before = world.Dump(index);
    ASSERT_EQ(before.size(), 65536u);

    // Refused before the reader is restarted or erased.
    UseImage(MakeImage(65537, "3.00"));
    RunTool();
    EXPECT_EQ(ErrorCodeLine(), "Error Code=110") << Config();
    EXPECT_EQ(world.Dump(index), before);
    EXPECT_EQ(world.Field(index, "mode"), "flash");
    EXPECT_EQ(world.Field(index, "revision"), "1.00");

    const auto full = MakeImage(65536, "3.01");
    UseImage(full);
    RunTool();
    EXPECT_EQ(ErrorCodeLine(), "Error Code=0") << Config();
    EXPECT_EQ(world.Dump(index), full);
    EXPECT_EQ(world.Field(index, "revision"), "3.01");
}

// What "FW Path" names must be a plain file that fits the image's 32-bit
// size; anything else is 103 at once, and the reader is never asked.
TEST_F(SilentFailureRunTest, AnImageThatIsNoPlainFileOrTooLongGives103AndTheReaderIsUntouched) {
    const int index = AddReader("--route scsi --revision 1.00");
    const auto before = world.Dump(index);
    std::vector<std::string> paths = {"fw-dir"};
    fs::create_directories(toolDir / "fw-dir");
#ifndef _WIN32
    ASSERT_TRUE(MakeFifo(toolDir / "fw.fifo"));
    paths.push_back("fw.fifo");
    paths.push_back("/dev/zero");
#endif
    if (MakeSparseFile(toolDir / "huge.bin", (uintmax_t(1) << 32) + 100)) paths.push_back("huge.bin");
    for (const std::string& path : paths) {
        root.WriteText("tool/config.ini", "[TARVOLIN Config]\r\nFW Path=" + path + "\r\nError Code=0\r\n");
        RunTool();
        EXPECT_EQ(ErrorCodeLine(), "Error Code=103") << path;
        EXPECT_FALSE(fs::exists(world.Dir() / "trace.log")) << path << ": the reader was asked";
    }
    EXPECT_EQ(world.Dump(index), before);
}

// A script that reads "Error Code" after a run whose code could not be
// stored would read the previous run's code; the run says so on standard
// error and in its exit status instead. Here config.ini is a directory.
TEST_F(SilentFailureRunTest, ACodeThatCannotBeStoredEndsWithAnErrorLineAndNonZeroStatus) {
    fs::create_directories(toolDir / "config.ini");
    std::string errors;
    EXPECT_NE(RunTool("-s", nullptr, &errors), 0);
    EXPECT_NE(errors.find("config.ini"), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_TRUE(fs::is_directory(toolDir / "config.ini"));

    // Stored: the status stays 0 and nothing is printed.
    fs::remove(toolDir / "config.ini");
    EXPECT_EQ(RunTool("-s", nullptr, &errors), 0);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(ErrorCodeLine(), "Error Code=103");
}

TEST_F(SilentFailureRunTest, AHandEditedConfigIsRewrittenCanonicallyWithNothingLost) {
    std::string index;
    ASSERT_EQ(world.Emu("add-disk", "", &index), 0);  // no reader: the run stores 104
    fs::copy_file(SAMPLE_FIRMWARE_PATH, toolDir / "firmware.bin");
    const std::string original =
        "; written by hand\r\n"
        "# second note\r\n"
        "orphan=1\r\n"
        "\r\n"
        "[TARVOLIN Config]\r\n"
        "FW Path=firmware.bin\r\n"
        "; the image above\r\n"
        "[Other]\r\n"
        "a = b\r\n"
        "[tarvolin config]\r\n"
        "Extra=x\r\n"
        "bare line\r\n"
        "\tindented=stops reading\r\n"
        "after=kept\r\n"
        "[Late]\r\n";
    root.WriteText("tool/config.ini", original);
    std::string output;
    RunTool("-s", &output);

    // File comments, with the line that stopped the reading and all after
    // it among them; then the empty-named section the early key made, then
    // the sections in file order; keys under the repeated header join the
    // first section of that name.
    const std::string expected =
        "; written by hand\r\n"
        "; second note\r\n"
        ";\tindented=stops reading\r\n"
        ";after=kept\r\n"
        ";[Late]\r\n"
        "\r\n"
        "[]\r\n"
        "orphan=1\r\n"
        "\r\n"
        "[TARVOLIN Config]\r\n"
        "; the image above\r\n"
        "FW Path=firmware.bin\r\n"
        "Extra=x\r\n"
        "bare line=\r\n"
        "Error Code=104\r\n"
        "\r\n"
        "[Other]\r\n"
        "a = b\r\n"
        "\r\n"
        "[tarvolin config]\r\n"
        "\r\n";
    EXPECT_EQ(Config(), expected);

    const char* const survivors[] = {"written by hand", "second note", "orphan=1",         "FW Path=firmware.bin",
                                     "the image above", "[Other]",     "a = b",            "[tarvolin config]",
                                     "Extra=x",         "bare line",   "\tindented=stops reading", "after=kept",
                                     "[Late]"};
    for (const char* text : survivors) EXPECT_NE(Config().find(text), std::string::npos) << text;
#ifndef _WIN32
    // The windowed build has no console to show it.
    EXPECT_NE(output.find("Failing on char 9\n"), std::string::npos) << output;
#endif
}

}  // namespace
