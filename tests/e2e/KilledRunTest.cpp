// A silent run killed at any moment: config.ini stays either the old file or
// a complete new one, the emulated world stays loadable, and the next run
// updates the reader as if nothing had happened. Leftover temporary files of
// a killed save are ignored.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ToolDirFixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Generous: a whole run takes seconds of real waiting.
constexpr std::chrono::seconds kRunBound{120};
constexpr std::chrono::milliseconds kPollPause{2};
// Kill points: the number of requests the reader has seen from the run.
constexpr size_t kKillAfterRequests[] = {1, 4, 9, 16};

constexpr char kOldConfig[] = "[TARVOLIN Config]\r\nFW Path=fw.bin\r\nError Code=-1\r\n; note\r\n";

class KilledRunTest : public CToolDirFixture {
protected:
    size_t TraceLines() const {
        const std::string trace = ReadFileText(world.Dir() / "trace.log");
        return static_cast<size_t>(std::count(trace.begin(), trace.end(), '\n'));
    }
    // Starts the tool, kills it once the reader has seen `requests` more
    // requests (or lets it end); false when it did neither within the bound.
    bool RunAndKillAfter(size_t requests) {
        const std::string exe = ToolExe().string();
        char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("-s"), nullptr};
        const size_t start = TraceLines();
        pid_t pid = 0;
        if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + kRunBound;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid, &status, WNOHANG) == pid) return true;  // ended first
            if (TraceLines() >= start + requests) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return true;
            }
            std::this_thread::sleep_for(kPollPause);
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return false;
    }
    std::string ErrorCode() const {
        const std::string config = Config();
        const size_t key = config.find("\r\nError Code=");
        return key == std::string::npos ? "<none>" : config.substr(key + 2, config.find("\r\n", key + 2) - key - 2);
    }
};

TEST_F(KilledRunTest, KilledAnywhereLeavesOldOrNewConfigAndALoadableWorld) {
    const int index = AddReader("--route scsi --revision 1.00");
    const auto image = MakeImage(20000, "5.55");
    root.Write("tool/fw.bin", image);
    const std::string newConfig = "[TARVOLIN Config]\r\n; note\r\nFW Path=fw.bin\r\nError Code=0\r\n\r\n";
    for (size_t requests : kKillAfterRequests) {
        root.WriteText("tool/config.ini", kOldConfig);
        ASSERT_TRUE(RunAndKillAfter(requests)) << requests;
        const std::string config = Config();
        EXPECT_TRUE(config == kOldConfig || config == newConfig) << "killed after " << requests << ":\n" << config;
        std::string errors;
        EXPECT_EQ(world.Emu("show", "", nullptr, &errors), 0) << "killed after " << requests << ": " << errors;

        // The next run finds whatever the killed one left: a reader still on
        // its way back from a restart is not found yet (104), never taken
        // for updated; once it is back, the run after updates it.
        RunTool();
        if (ErrorCode() != "Error Code=0") {
            EXPECT_EQ(ErrorCode(), "Error Code=104") << "after a kill at " << requests;
            RunTool();
        }
        EXPECT_EQ(ErrorCode(), "Error Code=0") << "after a kill at " << requests;
        const auto flash = world.Dump(index);
        EXPECT_TRUE(flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin()))
            << "after a kill at " << requests;
    }
}

TEST_F(KilledRunTest, TemporaryFilesOfAKilledSaveAreIgnored) {
    root.WriteText("tool/config.ini", kOldConfig);
    // What a save killed before its rename leaves beside config.ini.
    root.WriteText("tool/config.ini.tmp99999-1", "[TARVOLIN Config]\r\nError Code=0\r\n");
    RunTool();
    EXPECT_EQ(ErrorCode(), "Error Code=103");
    EXPECT_EQ(Config().find("FW Path=fw.bin"), Config().find("FW Path")) << Config();
    EXPECT_NE(Config().find("FW Path=fw.bin"), std::string::npos) << Config();
}

}  // namespace
#endif
