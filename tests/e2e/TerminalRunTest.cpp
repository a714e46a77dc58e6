// The built program's interactive mode on a pseudo-terminal, in a temporary
// tool directory against emulated readers: what the operator types and sees,
// what config.ini and the reader hold afterwards, and the terminal's mode
// after every way of ending. These runs wait in real time, as the shipped
// program does, so each one is kept to a few steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "PtySession.h"
#include "ToolDirFixture.h"

namespace {

namespace fs = std::filesystem;

// Every wait is for something to appear on the screen or the program to end.
constexpr std::chrono::milliseconds kGenerousWait{60000};
constexpr size_t kChunkBytes = 4096;
// Two whole chunks and a part: the progress bar passes through the write steps.
constexpr size_t kImageBytes = 2 * kChunkBytes + 100;

constexpr char kEscape[] = "\x1b";
constexpr char kCtrlC[] = "\x03";
constexpr char kCtrlU[] = "\x15";

// The whole frame is redrawn from the top left corner, so a line appears in
// the output as one piece between two "clear to line end" sequences.
constexpr char kPartialBar[] = R"(Progress  \[#+-+\] +[1-9][0-9]?%)";
constexpr char kEmptyBar[] = R"(Progress  \[-+\]   0%)";
constexpr char kClosedView[] = "\x1b[?1049l";
// Each frame starts at the top left corner.
constexpr char kFrameStart[] = "\x1b[H";
// The program's name heads the view.
constexpr char kTitle[] = "tarvolin";

std::string Escaped(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

class TerminalRunTest : public CToolDirFixture {
protected:
    fs::path Program() const { return toolDir / fs::path(TARVOLIN_PATH).filename(); }

    // Starts the program on its terminal and waits for the first frame's
    // title line; the rest of the frame is for the test to look at.
    // Starts a download on a reader that never comes back from its restart
    // and waits until the worker polls for it (progress 10).
    void StartDownloadThatWaitsForever() {
        const int index = AddReader("--route scsi");
        ASSERT_EQ(world.Emu("fault", std::to_string(index) + " never-return"), 0);
        PlaceImage("2.34");
        Start();
        pty.Type("d");
        ExpectScreen(R"(\]  10%)");
    }
    void Start() {
        ASSERT_TRUE(pty.Start(Program().string(), root.Path().string()));
        ASSERT_TRUE(pty.WaitFor(kTitle, kGenerousWait)) << pty.Output();
    }
    void ExpectScreen(const std::string& pattern) {
        EXPECT_TRUE(pty.WaitFor(pattern, kGenerousWait)) << "waiting for " << pattern << "\n" << pty.Fresh();
    }
    // The program ended by itself, normally, and left the terminal as it was.
    void ExpectCleanEnd() {
        ASSERT_TRUE(pty.WaitForExit(kGenerousWait)) << "the program did not end";
        EXPECT_TRUE(WIFEXITED(pty.Status())) << pty.Status();
        EXPECT_NE(pty.Output().find(kClosedView), std::string::npos);
        EXPECT_TRUE(pty.ModeRestored());
    }
    // An image in the tool directory that config.ini names relatively.
    std::vector<uint8_t> PlaceImage(const char* revision) {
        const auto image = MakeImage(kImageBytes, revision);
        root.Write("tool/firmware.bin", image);
        root.WriteText("tool/config.ini", "[TARVOLIN Config]\r\nFW Path=firmware.bin\r\nError Code=7\r\n");
        return image;
    }
    std::string StoredPathLine(const fs::path& path) const { return "FW Path=" + path.string() + "\r\n"; }

    CPtySession pty;
};

TEST_F(TerminalRunTest, RevisionReadShowsTheFailureBoxWithoutAReaderAndTheRevisionWithOne) {
    Start();
    // No reader: the failure text of the string table, then FAIL and the time.
    pty.Type("r");
    ExpectScreen(R"(\(!\) .*tarvolin: Detect Device Fail!)");
    pty.Type("\r");
    ExpectScreen(R"(Revision  FAIL    \(Time [0-2][0-9]: [0-5][0-9]: [0-5][0-9]\))");

    // Each operation loads the library anew, so it sees a reader added now.
    AddReader("--route scsi --revision 1.00");
    pty.Type("r");
    ExpectScreen(R"(Revision  1\.00    \(Time [0-2][0-9]: [0-5][0-9]: [0-5][0-9]\))");
    pty.Type("q");
    ExpectCleanEnd();
    // No path was ever set: closing stores the empty one, as the dialog does.
    EXPECT_NE(Config().find("FW Path=\r\n"), std::string::npos) << Config();
}

TEST_F(TerminalRunTest, DownloadByTheScsiRouteShowsTheBarAndTheSuccessAndFlashesTheImage) {
    const int index = AddReader("--route scsi --revision 1.00");
    const auto image = PlaceImage("2.34");
    Start();
    // config.ini's relative path is shown resolved against the tool directory.
    ExpectScreen("Firmware  " + Escaped((toolDir / "firmware.bin").string()));

    pty.Type("d");
    ExpectScreen(kPartialBar);
    ExpectScreen("tarvolin: Download Firmware Succeed\\.");
    pty.Type("\r");
    // Dismissing the box clears the bar.
    ExpectScreen(kEmptyBar);
    pty.Type("q");
    ExpectCleanEnd();
    // In place: every bar belongs to a frame drawn from the top left corner,
    // never to lines that scroll the last frame away.
    const std::string& output = pty.Output();
    size_t bars = 0;
    for (size_t at = output.find("Progress  ["), previous = 0; at != std::string::npos;
         previous = at, at = output.find("Progress  [", at + 1), ++bars) {
        EXPECT_NE(output.find(kFrameStart, previous), std::string::npos);
        EXPECT_LT(output.find(kFrameStart, previous), at) << "a bar drawn without a new frame";
    }
    EXPECT_GE(bars, 3u);

    const auto flash = world.Dump(index);
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_EQ(world.Field(index, "revision"), "2.34");
    // The dialog keeps the path in its absolute form and leaves the rest.
    EXPECT_NE(Config().find(StoredPathLine(toolDir / "firmware.bin")), std::string::npos) << Config();
    EXPECT_NE(Config().find("Error Code=7"), std::string::npos) << Config();
}

TEST_F(TerminalRunTest, ChoosingAFileTakesATypedPathAndCancellingKeepsThePrevious) {
    PlaceImage("2.34");
    Start();
    const std::string previous = "Firmware  " + Escaped((toolDir / "firmware.bin").string());
    ExpectScreen(previous);

    // Escape cancels after typing; so does Enter on an empty line.
    pty.Type("f");
    ExpectScreen("File: ");
    pty.Type("elsewhere.bin");
    ExpectScreen("File: elsewhere\\.bin");
    pty.Type(kEscape);
    ExpectScreen(previous);
    pty.Type("f");
    ExpectScreen("File: ");
    pty.Type("\r");
    ExpectScreen(previous);

    // A folder that does not exist is refused and the picker stays open; a
    // name without an extension, relative to the working folder, gets ".bin".
    pty.Type("f");
    pty.Type("no-such-folder/x.bin\r");
    ExpectScreen("No such folder: " + Escaped((root.Path() / "no-such-folder").string()));
    pty.Type(std::string(kCtrlU) + "other\r");
    ExpectScreen("Firmware  " + Escaped((root.Path() / "other.bin").string()));
    pty.Type("q");
    ExpectCleanEnd();
    EXPECT_NE(Config().find(StoredPathLine(root.Path() / "other.bin")), std::string::npos) << Config();
}

// Ways to close while the worker polls for a reader that never comes back.
struct CloseCase {
    const char* name;
    const char* keys;  // typed, when not a signal
    int signalNumber;  // sent, when not keys
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class TerminalCloseTest : public TerminalRunTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(TerminalCloseTest, ClosingDuringAWaitEndsAfterTheCurrentAttemptAndStoresThePath) {
    StartDownloadThatWaitsForever();
    const CloseCase& c = GetParam();
    if (c.signalNumber != 0) {
        pty.Signal(c.signalNumber);
    } else {
        pty.Type(c.keys);
    }
    ExpectScreen("Closing: waiting for the current step to end");
    ExpectCleanEnd();
    EXPECT_EQ(WEXITSTATUS(pty.Status()), 0);
    EXPECT_NE(Config().find(StoredPathLine(toolDir / "firmware.bin")), std::string::npos) << Config();
}

INSTANTIATE_TEST_SUITE_P(Ways, TerminalCloseTest,
                         ::testing::Values(CloseCase{"QKey", "q", 0}, CloseCase{"EscapeKey", kEscape, 0},
                                           CloseCase{"CtrlC", kCtrlC, 0}, CloseCase{"Terminate", "", SIGTERM},
                                           CloseCase{"Interrupt", "", SIGINT}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) { return info.param.name; });

TEST_F(TerminalRunTest, ASecondInterruptWhileClosingEndsAtOnceAndStillRestoresTheTerminal) {
    StartDownloadThatWaitsForever();
    pty.Type("q");
    ExpectScreen("Closing: waiting");
    pty.Signal(SIGINT);
    ASSERT_TRUE(pty.WaitForExit(kGenerousWait));
    EXPECT_TRUE(WIFSIGNALED(pty.Status()) && WTERMSIG(pty.Status()) == SIGINT) << pty.Status();
    EXPECT_NE(pty.Output().find(kClosedView), std::string::npos);
    EXPECT_TRUE(pty.ModeRestored());
}

}  // namespace
