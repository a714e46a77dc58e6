// The installer's command line, as the tool builds it and as people type it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CInstdrvCommandLine.h"
#include "driver/DriverInstaller.h"

#ifndef _WIN32
#include "LinuxToolPorts.h"
#endif

namespace {

using instdrv::CInstallRequest;
using instdrv::ParseInstdrvArguments;
using instdrv::ParseResult;

// One accepted argument list, with the INF path and hardware ID the parser must hand back for it.
struct RequestCase {
    std::vector<std::wstring> args;
    std::wstring infPath;
    std::wstring hardwareId;
};

TEST(InstdrvCommandLine, AcceptsTheToolsFormAndTrimsTheSpacesBeforeTheClosingQuote) {
    // The verb is matched in any case. Trailing spaces are cut from the INF path, because the
    // tool's quoted path ends in a space; other characters, including non-ASCII ones, pass through
    // unchanged.
    const std::vector<RequestCase> cases = {
        {{L"update", L"C:\\Tool Dir\\32bitrelease\\velmira.inf ", L"USB\\VID_3A7C&PID_0105"},
         L"C:\\Tool Dir\\32bitrelease\\velmira.inf", L"USB\\VID_3A7C&PID_0105"},
        {{L"update", L"velmira.inf", L"USB\\VID_3A7C&PID_0105"}, L"velmira.inf", L"USB\\VID_3A7C&PID_0105"},
        {{L"UPDATE", L"a.inf   ", L"PCI\\VEN_1&DEV_2"}, L"a.inf", L"PCI\\VEN_1&DEV_2"},
        // Only trailing spaces go: a leading one is part of a legal name.
        {{L"Update", L" a.inf ", L"X"}, L" a.inf", L"X"},
        {{L"update", L"/tmp/\u00e9t\u00e9/velmira.inf ", L"USB\\VID_3A7C&PID_0105"}, L"/tmp/\u00e9t\u00e9/velmira.inf",
         L"USB\\VID_3A7C&PID_0105"},
    };
    for (const RequestCase& c : cases) {
        CInstallRequest request;
        std::string problem;
        // ASSERT stops at the first list that is refused and prints the parser's reason.
        ASSERT_EQ(ParseInstdrvArguments(c.args, request, problem), ParseResult::Request) << problem;
        EXPECT_EQ(request.infPath, c.infPath);
        EXPECT_EQ(request.hardwareId, c.hardwareId);
    }
}

TEST(InstdrvCommandLine, RefusesEveryOtherShapeWithAReason) {
    // Ends in a space, as the tool passes it, so every refusal below is caused by the other
    // arguments.
    const std::wstring inf = L"C:\\t\\velmira.inf ";
    const std::wstring id = L"USB\\VID_3A7C&PID_0105";
    // Each pair holds an argument list and a piece of text the reason must contain. A path of only
    // spaces is empty once it is trimmed. A hardware ID may not hold spaces or tabs and may not
    // reach 200 characters. "--help" followed by anything is a wrong count, not a request for
    // help.
    const std::vector<std::pair<std::vector<std::wstring>, std::string>> cases = {
        {{}, "no arguments"},
        {{L"update"}, "expected 3 arguments, got 1"},
        {{L"update", inf}, "expected 3 arguments, got 2"},
        {{L"update", inf, id, L"extra"}, "expected 3 arguments, got 4"},
        {{L"install", inf, id}, "verb update"},
        {{L"updates", inf, id}, "verb update"},
        {{L"update", L"   ", id}, "INF path is empty"},
        {{L"update", L"", id}, "INF path is empty"},
        {{L"update", inf, L""}, "hardware ID is empty"},
        {{L"update", inf, L"USB\\VID_3A7C PID_0105"}, "space or a control character"},
        {{L"update", inf, L"USB\\VID\t"}, "space or a control character"},
        {{L"update", inf, std::wstring(200, L'A')}, "longer than 199"},
        {{L"--help", inf}, "expected 3 arguments, got 2"},
    };
    for (const auto& c : cases) {
        CInstallRequest request;
        std::string problem;
        // The expected text is printed with a failed status check, so the failing case can be told
        // apart.
        EXPECT_EQ(ParseInstdrvArguments(c.first, request, problem), ParseResult::Usage) << c.second;
        EXPECT_NE(problem.find(c.second), std::string::npos) << problem;
    }
    // 199 characters is the longest hardware ID accepted; one more is refused in the table above.
    CInstallRequest request;
    std::string problem;
    EXPECT_EQ(ParseInstdrvArguments({L"update", inf, std::wstring(199, L'A')}, request, problem),
              ParseResult::Request);
    // Each help spelling gives Help only when it is the sole argument.
    for (const wchar_t* help : {L"--help", L"/?", L"-h"}) {
        EXPECT_EQ(ParseInstdrvArguments({help}, request, problem), ParseResult::Help) << help;
    }
}

#ifndef _WIN32
// The line the tool starts, split by the same rules the system applies,
// reaches the installer as the INF path and the hardware ID, also from a tool
// folder whose name holds spaces.
TEST(InstdrvCommandLine, TheToolsOwnLineParsesBackToItsParts) {
    // Both a plain tool folder and one with spaces in its name, the case where quoting matters.
    for (const std::wstring toolDir : {L"/opt/tarvolin/", L"/tmp/a tool dir/"}) {
        for (bool use64 : {false, true}) {
            // Builds the line the tool starts for each flavour and splits it by Windows
            // command-line rules, as the started program would receive it.
            const std::wstring line = BuildInstallerCommandLine(toolDir, use64, FormatHardwareId());
            const std::vector<std::wstring> argv = ordwen::linuxports::SplitWindowsCommandLine(line);
            ASSERT_FALSE(argv.empty());
            CInstallRequest request;
            std::string problem;
            // argv[0] is the program path, so only the arguments after it go to the parser.
            ASSERT_EQ(ParseInstdrvArguments({argv.begin() + 1, argv.end()}, request, problem), ParseResult::Request)
                << problem;
            // use64 picks the subfolder that holds both the installer and its INF.
            const std::wstring flavour = use64 ? L"64bitrelease" : L"32bitrelease";
            EXPECT_EQ(argv[0], toolDir + flavour + L"/instdrv.exe");
            EXPECT_EQ(request.infPath, toolDir + flavour + L"/velmira.inf");
            EXPECT_EQ(request.hardwareId, L"USB\\VID_3A7C&PID_0105");
        }
    }
}
#endif

}  // namespace
