// A temporary tool directory (the built program and its library) beside an
// emulated world of readers, and the means to run the program there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "EmulatorWorld.h"
#include "FirmwareTestImage.h"
#include "TempDir.h"

class CToolDirFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(toolDir);
        std::filesystem::copy_file(TARVOLIN_PATH, toolDir / std::filesystem::path(TARVOLIN_PATH).filename());
        PlaceLibrary(ORDWEN_LIBRARY_PATH);
        world.UseForThisProcess();
    }

    // Puts `builtLibrary` beside the program under the library's file name.
    void PlaceLibrary(const std::filesystem::path& builtLibrary) {
        std::filesystem::copy_file(builtLibrary, LibraryInToolDir(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    std::filesystem::path LibraryInToolDir() const {
        return toolDir / std::filesystem::path(ORDWEN_LIBRARY_PATH).filename();
    }

    std::vector<uint8_t> Sample() const { return ReadFileBytes(SAMPLE_FIRMWARE_PATH); }

    int AddReader(const std::string& args) {
        const int index = world.AddReader(args);
        EXPECT_GE(index, 0) << args;
        return index;
    }
    // Runs the program; its standard output and error go to `output` and
    // `errors` when given. Its input is never a terminal, so a run without
    // "-s" does not wait for an operator even when the tests are started from
    // one.
    void RunTool(const std::string& args = "-s", std::string* output = nullptr, std::string* errors = nullptr) {
        const std::filesystem::path exe = toolDir / std::filesystem::path(TARVOLIN_PATH).filename();
#ifdef _WIN32
        const std::string noInput;
#else
        const std::string noInput = " < /dev/null";
#endif
        RunShell(Quote(exe.string()) + " " + args + noInput, output, root.Path(), errors);
    }
    std::string Config() const { return root.ReadText("tool/config.ini"); }

    CTempDir root;
    std::filesystem::path toolDir = root.Path() / "tool";
    CEmulatorWorld world{ORDWEN_EMU_PATH, root.Path() / "readers"};
};
