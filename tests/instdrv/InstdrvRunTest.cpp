// The installer's run on a scripted system: each outcome gets its own exit
// status and one line, and nothing is installed before the INF and the
// devices are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "CInstdrv.h"
#include "InstdrvExitCode.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace instdrv;

const std::wstring kHardwareId = L"USB\\VID_3A7C&PID_0105";
// A minimal INF whose [Version] section and CRLF lines are enough for the INF check to pass; the
// tests below refuse files without that section.
constexpr char kInf[] = "[Version]\r\nSignature=\"$Windows NT$\"\r\n";

// Install port that records what the installer asked for and answers with the values a test sets.
class CScriptedInstallPort : public IDriverInstallPort {
public:
    // Sets the count and the error on every call; success depends only on whether listError is
    // empty.
    bool CountPresentDevices(const std::wstring& hardwareId, int& count, std::string& error) override {
        countedFor = hardwareId;
        count = devices;
        error = listError;
        return listError.empty();
    }
    // Counts every update, so tests can prove that no install was tried.
    CUpdateOutcome UpdateDriver(const std::wstring& hardwareId, const std::wstring& fullInfPath) override {
        ++updates;
        updatedFor = hardwareId;
        updatedInf = fullInfPath;
        return outcome;
    }

    // Defaults: one device, listing works, and an update installs without a restart.
    int devices = 1;
    std::string listError;
    CUpdateOutcome outcome{UpdateResult::Installed, false, ""};
    std::wstring countedFor;
    std::wstring updatedFor;
    std::wstring updatedInf;
    int updates = 0;
};

class InstdrvRunTest : public ::testing::Test {
protected:
    // Every test starts with a readable velmira.inf in its own temporary folder.
    void SetUp() override { dir.WriteText("velmira.inf", kInf); }

    // Empties both streams first, so each run's output is checked on its own.
    int Run(const std::vector<std::wstring>& args) {
        out.str("");
        err.str("");
        return RunInstdrv(args, port, out, err);
    }
    // Adds a trailing space to the INF path, as the tool's command line does.
    int RunWithInf(const fs::path& inf) { return Run({L"update", inf.wstring() + L" ", kHardwareId}); }
    // Exactly one line, and the other stream empty.
    static void ExpectOneLine(const std::ostringstream& stream, const std::string& part) {
        const std::string text = stream.str();
        EXPECT_NE(text.find(part), std::string::npos) << text;
        // Exactly one newline, checked together with the last character, means one complete line.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_EQ(text.back(), '\n');
    }

    CTempDir dir;
    CScriptedInstallPort port;
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(InstdrvRunTest, EachOutcomeOfTheSystemHasItsOwnStatusAndLine) {
    struct Case {
        int devices;
        std::string listError;
        UpdateResult result;
        bool restart;
        int status;
        bool onOut;
        std::string line;
        int updates;
    };
    // Zero devices stops before any update, even when the port would report Installed. A NoDevice
    // result from the update itself still counts one update. A listing error exits with the
    // install-failure status and sends no update. Only Installed and AlreadyCurrent write to out;
    // all other outcomes write to err.
    const std::vector<Case> cases = {
        {1, "", UpdateResult::Installed, false, kExitInstalled, true, "installed the driver from", 1},
        {2, "", UpdateResult::Installed, true, kExitInstalled, true, "for 2 device(s)", 1},
        {2, "", UpdateResult::Installed, true, kExitInstalled, true, "restart the computer", 1},
        {1, "", UpdateResult::AlreadyCurrent, false, kExitInstalled, true, "already have this driver", 1},
        {0, "", UpdateResult::Installed, false, kExitNoDevice, false,
         "no present device has the hardware ID USB\\VID_3A7C&PID_0105", 0},
        {1, "", UpdateResult::NoDevice, false, kExitNoDevice, false, "no present device", 1},
        {1, "", UpdateResult::InfUnreadable, false, kExitInfUnreadable, false, "cannot use the driver description", 1},
        {1, "", UpdateResult::Failed, false, kExitInstallFailed, false, "failed: refused by test", 1},
        {0, "enumeration refused", UpdateResult::Installed, false, kExitInstallFailed, false,
         "cannot list the devices: enumeration refused", 0},
    };
    for (const Case& c : cases) {
        port.devices = c.devices;
        port.listError = c.listError;
        port.outcome = {c.result, c.restart, "refused by test"};
        // The update counter is reset for each case; countedFor and updatedFor are checked once,
        // after the loop.
        port.updates = 0;
        EXPECT_EQ(RunWithInf(dir.Path() / "velmira.inf"), c.status) << c.line;
        ExpectOneLine(c.onOut ? out : err, c.line);
        EXPECT_TRUE((c.onOut ? err : out).str().empty());
        EXPECT_EQ(port.updates, c.updates) << c.line;
    }
    EXPECT_EQ(port.countedFor, kHardwareId);
    EXPECT_EQ(port.updatedFor, kHardwareId);
}

TEST_F(InstdrvRunTest, TheSystemGetsTheFullInfPathWithoutTheTrailingSpace) {
    // Runs with the temporary folder as working directory so the relative name resolves there, and
    // restores it right after the run, before any check.
    const fs::path previous = fs::current_path();
    fs::current_path(dir.Path());
    const int status = Run({L"update", L"velmira.inf ", kHardwareId});
    fs::current_path(previous);
    EXPECT_EQ(status, kExitInstalled) << err.str();
    // The port gets an absolute, normalised path with the trailing space gone.
    EXPECT_EQ(fs::path(port.updatedInf), (dir.Path() / "velmira.inf").lexically_normal());
    EXPECT_TRUE(fs::path(port.updatedInf).is_absolute());
}

TEST_F(InstdrvRunTest, AnInfThatCannotBeReadStopsBeforeTheDevicesAreTouched) {
    // A folder named like an INF must be refused as "not a file".
    fs::create_directories(dir.Path() / "folder.inf");
    dir.WriteText("empty.inf", "");
    dir.WriteText("readme.inf", "This is no driver description.\r\n");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"missing.inf", "does not exist"},
        {"folder.inf", "is not a file"},
        {"empty.inf", "is empty"},
        {"readme.inf", "no [Version] section"},
    };
    for (const auto& c : cases) {
        // The error line must name both the reason and the file.
        EXPECT_EQ(RunWithInf(dir.Path() / c.first), kExitInfUnreadable) << c.first;
        ExpectOneLine(err, c.second);
        ExpectOneLine(err, c.first);
    }
    // No case listed devices or tried an update, so each check ran before the port was used.
    EXPECT_TRUE(port.countedFor.empty());
    EXPECT_EQ(port.updates, 0);
}

TEST_F(InstdrvRunTest, UnicodeAndLowerCaseDriverDescriptionsAreRead) {
    // "\xFF\xFE" + UTF-16LE "[version]\r\n"
    std::string utf16 = "\xFF\xFE";
    // Builds UTF-16LE text after the byte-order mark by following each ASCII byte with a zero
    // byte.
    for (char c : std::string("; x\r\n[version]\r\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    dir.WriteText("unicode.inf", utf16);
    dir.WriteText("lower.inf", "[version]\nSignature=\"$Chicago$\"\n");
    // An empty result means the file is accepted; a lower-case [version] header is accepted too.
    EXPECT_EQ(CheckInfFile((dir.Path() / "unicode.inf").wstring()), "");
    EXPECT_EQ(CheckInfFile((dir.Path() / "lower.inf").wstring()), "");
}

TEST_F(InstdrvRunTest, BadCommandLinesAndHelp) {
    EXPECT_EQ(Run({}), kExitUsage);
    // The reason and a short usage share one line on err.
    ExpectOneLine(err, "bad command line: no arguments; usage: instdrv update");
    EXPECT_EQ(Run({L"remove", L"x.inf", kHardwareId}), kExitUsage);
    ExpectOneLine(err, "verb update");
    EXPECT_EQ(port.updates, 0);
    // Help succeeds with the installed status and prints the full usage on out.
    EXPECT_EQ(Run({L"--help"}), kExitInstalled);
    ExpectOneLine(out, "usage: instdrv update \"<INF path>\" <hardware ID>");
}

TEST(InstdrvText, Utf8RoundTripAndMalformedBytes) {
    // The path mixes two-byte, three-byte and four-byte UTF-8 characters, the last beyond the
    // 16-bit range.
    const std::wstring text = L"C:\\\u00c4rger\\\u65e5\u672c\\\U0001F600.inf";
    EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
    EXPECT_EQ(ToUtf8(L"\u00e9"), "\xC3\xA9");
    // A truncated sequence and a byte that cannot start one each become a single '?'.
    EXPECT_EQ(FromUtf8("a\xC3"), L"a?");
    EXPECT_EQ(FromUtf8("\xFFz"), L"?z");
}

}  // namespace
