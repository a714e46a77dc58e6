// The hint for a reader this process may not use, looked up on the standard
// fixture tree: which disks count as readers, which failures are a matter of
// permission, and that the tool tells once and never for emulated readers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "LinuxAccessHint.h"
#include "SysfsFixture.h"

namespace ordwen {
namespace test {
namespace {

// `openErrors` maps node names to the errno the stubbed open fails with. `hasRawIo` answers the
// capability check. `readerHasOtherVendorId` rewrites the reader's vendor id. `expected` need only
// appear as a substring of the hint.
struct HintCase {
    const char* name;
    std::map<std::string, int> openErrors;  // node name -> errno
    bool hasRawIo;
    bool readerHasOtherVendorId;
    const char* expected;  // part of the hint; nullptr = no hint
};

// No raw I/O alone gives a hint, yet ENOENT on sdc with no raw I/O gives none: a missing node
// suppresses the capability hint. Errors on sda and sdb never matter, because only sdc is opened.
const HintCase kHintCases[] = {
    {"ReaderNodeNotAccessible", {{"sdc", EACCES}}, true, false, "sdc cannot be opened for reading and writing"},
    {"ReaderNodeNotPermitted", {{"sdc", EPERM}}, true, false, "sdc cannot be opened for reading and writing"},
    {"NoRawIoCapability", {}, false, false, "sdc takes vendor commands only with CAP_SYS_RAWIO"},
    {"ReaderUsable", {}, true, false, nullptr},
    {"OnlyTheForeignStickNotAccessible", {{"sdb", EACCES}, {"sda", EACCES}}, true, false, nullptr},
    {"ReaderNodeMissing", {{"sdc", ENOENT}}, false, false, nullptr},
    {"NoReaderPresent", {{"sdc", EACCES}}, false, true, nullptr},
};

class AccessHintTest : public ::testing::TestWithParam<HintCase> {
protected:
    void SetUp() override { tree.BuildStandardTree(); }

    linuxports::AccessProbeCalls Calls() {
        linuxports::AccessProbeCalls calls;
        // Records each path, fails with the scripted errno for listed nodes, and otherwise really
        // opens the fixture's file.
        calls.open = [this](const char* path, int flags) {
            opened.push_back(path);
            for (const auto& [name, error] : GetParam().openErrors) {
                if (tree.DevNode(name) == path) {
                    errno = error;
                    return -1;
                }
            }
            return ::open(path, flags);
        };
        calls.hasRawIo = [] { return GetParam().hasRawIo; };
        return calls;
    }

    CSysfsFixture tree;
    std::vector<std::string> opened;
};

TEST_P(AccessHintTest, NamesTheReaderAndWhyOrSaysNothing) {
    // With a different vendor id, sdc no longer counts as a reader. Its EACCES must then produce
    // no hint.
    if (GetParam().readerHasOtherVendorId) tree.Write(tree.Sys("devices/" + tree.kReader + "/idVendor"), "3a7d\n");
    const std::string hint =
        linuxports::ReaderAccessHint(linuxports::CSysfsTree(tree.SysRoot(), tree.DevRoot()), Calls());
    if (GetParam().expected == nullptr) {
        EXPECT_EQ(hint, "");
    } else {
        EXPECT_NE(hint.find(GetParam().expected), std::string::npos) << hint;
        EXPECT_EQ(hint.find('\n'), std::string::npos) << "one line";
    }
    // No open at all passes this loop too; any open that does happen must be sdc's node.
    for (const std::string& path : opened) {
        EXPECT_EQ(path, tree.DevNode("sdc")) << "only the reader's node is tried";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AccessHintTest, ::testing::ValuesIn(kHintCases),
                         [](const ::testing::TestParamInfo<HintCase>& info) { return info.param.name; });

// The port's output, read back from a temporary file.
std::string Written(std::FILE* file) {
    // Flushes before rewinding so the buffered text is in the file. Nothing is truncated, so each
    // call returns everything written so far.
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    return text;
}

TEST(AccessHintPort, TellsOnceAndNeverForEmulatedReaders) {
    CSysfsFixture tree;
    tree.BuildStandardTree();
    linuxports::AccessProbeCalls calls;
    int probes = 0;
    calls.open = [&](const char*, int) {
        ++probes;
        errno = EACCES;
        return -1;
    };
    calls.hasRawIo = [] { return false; };

    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    linuxports::CLinuxAccessHintPort port(linuxports::CSysfsTree(tree.SysRoot(), tree.DevRoot()), calls, out);

    // With the variable set, the port writes nothing and probes nothing. Unsetting it lets the
    // next calls take the normal path.
    ASSERT_EQ(setenv("ORDWEN_EMULATOR", "/somewhere", 1), 0);
    port.ExplainNoReader();
    unsetenv("ORDWEN_EMULATOR");
    EXPECT_EQ(Written(out), "");
    EXPECT_EQ(probes, 0);

    // Two calls, yet the test expects exactly one line and one probe: after the first message the
    // port neither writes nor opens again.
    port.ExplainNoReader();
    port.ExplainNoReader();
    const std::string text = Written(out);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(text.rfind("tarvolin: no reader could be opened for lack of permission: ", 0), 0u) << text;
    EXPECT_EQ(probes, 1) << "once told, the port looks no more";
    std::fclose(out);
}

}  // namespace
}  // namespace test
}  // namespace ordwen
