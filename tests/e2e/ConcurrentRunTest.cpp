// Two tool processes on one reader: a firmware update owns the reader for its
// whole flow, so the second run waits and neither reports success for an
// image that the flash does not hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ToolDirFixture.h"

namespace {

namespace fs = std::filesystem;

// Generous: the first run's flow takes seconds of real waiting.
constexpr std::chrono::seconds kFirstRequestBound{120};
constexpr std::chrono::milliseconds kPollPause{10};

class ConcurrentRunTest : public CToolDirFixture {
protected:
    // A second tool folder with the same program and library.
    fs::path MakeSecondToolDir() const {
        const fs::path second = root.Path() / "tool2";
        fs::create_directories(second);
        fs::copy_file(ToolExe(), second / ToolExe().filename());
        fs::copy_file(LibraryInToolDir(), second / LibraryInToolDir().filename());
        return second;
    }
    static void UseImage(const fs::path& dir, const std::vector<uint8_t>& image) {
        WriteFileText(dir / "fw.bin", std::string(image.begin(), image.end()));
        WriteFileText(dir / "config.ini", "[TARVOLIN Config]\r\nFW Path=fw.bin\r\nError Code=-1\r\n");
    }
    static std::string CodeIn(const fs::path& dir) {
        const std::string config = ReadFileText(dir / "config.ini");
        const size_t key = config.find("Error Code=");
        return key == std::string::npos ? "<none>" : config.substr(key, config.find("\r\n", key) - key);
    }
    bool WaitForFirstRequest() const {
        const fs::path trace = world.Dir() / "trace.log";
        const auto deadline = std::chrono::steady_clock::now() + kFirstRequestBound;
        std::error_code ignored;
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(trace, ignored) && fs::file_size(trace, ignored) > 0) return true;
            std::this_thread::sleep_for(kPollPause);
        }
        return false;
    }
};

TEST_F(ConcurrentRunTest, ASecondRunWaitsForTheFirstAndBothImagesReallyLand) {
    const int index = AddReader("--route scsi --revision 1.00");
    const fs::path second = MakeSecondToolDir();
    const auto first = MakeImage(30000, "4.01");
    const auto later = MakeImage(40000, "4.02");
    UseImage(toolDir, first);
    UseImage(second, later);

    std::thread firstRun([&] { RunTool(); });
    // The second run starts while the first one already talks to the reader.
    const bool started = WaitForFirstRequest();
    const std::string secondExe = (second / ToolExe().filename()).string();
    RunShell(Quote(secondExe) + " -s", nullptr, root.Path());
    firstRun.join();
    ASSERT_TRUE(started) << "the first run never reached the reader";

    EXPECT_EQ(CodeIn(toolDir), "Error Code=0");
    EXPECT_EQ(CodeIn(second), "Error Code=0");
    // The second run finished last, so its image is the one in the flash.
    const auto flash = world.Dump(index);
    ASSERT_GE(flash.size(), later.size());
    EXPECT_TRUE(std::equal(later.begin(), later.end(), flash.begin()));
    EXPECT_EQ(world.Field(index, "revision"), "4.02");
}

}  // namespace
