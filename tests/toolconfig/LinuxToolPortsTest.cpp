/*
 * Tests the Linux tool ports: Windows-style command-line splitting and quoting, UTF-8 and
 * wide-string conversion with '?' replacement, the native file port's atomic write and read-only
 * attribute, the process port's run-and-wait, and the module port's library loading. Each file
 * test works in its own CTempDir folder. Most of them end by counting the folder's entries, which
 * shows that no temporary file was left behind. Each test builds its ports through the Create*Port
 * factories.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "IToolPorts.h"
#include "LinuxToolPorts.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
using ordwen::linuxports::QuoteWindowsArgument;
using ordwen::linuxports::SplitWindowsCommandLine;
using ordwen::linuxports::Utf8ToWide;
using ordwen::linuxports::WideToUtf8;

// One input line and the exact argument list it must split into.
struct SplitCase {
    std::wstring line;
    std::vector<std::wstring> args;
};

// Quoting inside an argument follows the usual rules. 2n backslashes before a quote give n
// backslashes, and the quote opens or closes a quoted run. 2n+1 backslashes give n backslashes and
// a literal quote. For example, a\\"b c" gives a\b c, and a\"b gives a"b. An unterminated quote
// runs to the end of the line.
TEST(WindowsCommandLineTest, SplitsByWindowsQuotingRules) {
    const SplitCase cases[] = {
        {L"", {}},
        {L"prog", {L"prog"}},
        {L"prog  a\tb ", {L"prog", L"a", L"b"}},
        {L"\"C:\\Program Files\\x\\instdrv.exe\" a", {L"C:\\Program Files\\x\\instdrv.exe", L"a"}},
        // The program name takes backslashes literally, even before a quote.
        {L"\"C:\\dir\\\\\" next", {L"C:\\dir\\\\", L"next"}},
        {L"p \"a b\" c", {L"p", L"a b", L"c"}},
        {L"p a\"b c\"d", {L"p", L"ab cd"}},
        {L"p \"\" x", {L"p", L"", L"x"}},
        {L"p a\\\\b", {L"p", L"a\\\\b"}},
        {L"p a\\\\\"b c\"", {L"p", L"a\\b c"}},
        {L"p a\\\"b", {L"p", L"a\"b"}},
        {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},
        {L"p \"a\"\"b\"", {L"p", L"a\"b"}},
        {L"p \"unterminated arg", {L"p", L"unterminated arg"}},
        {L"p \"USB\\VID_1234&PID_0105\"", {L"p", L"USB\\VID_1234&PID_0105"}},
    };
    for (const SplitCase& c : cases) {
        // The failure message shows the input line as UTF-8.
        EXPECT_EQ(SplitWindowsCommandLine(c.line), c.args) << WideToUtf8(c.line);
    }
}

// Round trip: whatever QuoteWindowsArgument makes, SplitWindowsCommandLine must turn back into the
// same argument. The cases include an empty argument, a lone quote, a lone backslash and a
// trailing backslash, which would otherwise escape the closing quote.
TEST(WindowsCommandLineTest, QuotedArgumentsSplitBackUnchanged) {
    const std::wstring args[] = {L"plain", L"", L"two words", L"tab\there", L"q\"uote",
                                 L"trailing\\", L"dir with space\\", L"\\\\server\\share", L"a\\\"b",
                                 L"\"", L"\\"};
    for (const std::wstring& arg : args) {
        // The "prog " prefix keeps the quoted argument out of the program-name slot, which takes
        // backslashes literally (see the C:\dir case above).
        const std::vector<std::wstring> split = SplitWindowsCommandLine(L"prog " + QuoteWindowsArgument(arg));
        // Exactly two pieces means the quoted text stayed a single argument.
        ASSERT_EQ(split.size(), 2u) << WideToUtf8(arg);
        EXPECT_EQ(split[1], arg);
    }
}

// Each malformed sequence becomes one '?' and decoding resumes at the next byte that can start a
// sequence. In "a\xE2\x82" "b" the truncated sequence ends at 'b', which is kept, giving "a?b".
// The literal is split so that the hex escape cannot swallow the 'b'.
TEST(Utf8Test, DecodesValidTextAndReplacesMalformedSequences) {
    const std::pair<std::string, std::wstring> cases[] = {
        {"C:\\fw\\reader.bin", L"C:\\fw\\reader.bin"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", L"caf\u00E9 \u20AC \U0001F600"},
        {"a\xFF" "b", L"a?b"},                 // byte that never starts a sequence
        {"a\xC3", L"a?"},                      // truncated at the end
        {"a\xE2\x82" "b", L"a?b"},             // truncated before an ASCII byte
        {"\xC0\xAF", L"?"},                    // overlong slash
        {"\xED\xA0\x80", L"?"},                // encoded surrogate
        {"\xF4\x90\x80\x80", L"?"},            // above U+10FFFF
        {"\x80x", L"?x"},                      // stray continuation byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToWide(c.first), c.second) << c.first;
    }
}

TEST(Utf8Test, EncodesAndReplacesUnrepresentable) {
    EXPECT_EQ(WideToUtf8(L"caf\u00E9 \u20AC \U0001F600"), "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
    // Two UTF-16 surrogate units must be joined into one four-byte sequence, the same bytes as the
    // emoji encoded above.
    const std::wstring pair{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
    EXPECT_EQ(WideToUtf8(pair), "\xF0\x9F\x98\x80");
    // A lone low surrogate and 0x110000, which is above U+10FFFF, each become one '?'.
    const std::wstring lone{L'a', static_cast<wchar_t>(0xDC00), L'b', static_cast<wchar_t>(0x110000)};
    EXPECT_EQ(WideToUtf8(lone), "a?b?");
}

TEST(LinuxFilePortTest, AtomicWriteReplacesContentAndKeepsMode) {
    const CTempDir scratch;
    const fs::path& dir = scratch.Path();
    const fs::path target = dir / "config.ini";
    auto port = ordwen::CreateNativeFilePort();

    ASSERT_TRUE(port->WriteFileAtomically(target.string(), "first\r\n"));
    EXPECT_EQ(ReadFileText(target), "first\r\n");
    // A non-default mode set between the two writes, so the second write has to carry it over.
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    // The length-8 string keeps the embedded NUL and the byte after it, which shows the content is
    // written by length and not as a C string.
    ASSERT_TRUE(port->WriteFileAtomically(target.string(), std::string("second\0x", 8)));
    EXPECT_EQ(ReadFileText(target), std::string("second\0x", 8));
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    // 07777 drops the file-type bits, leaving the permission, setuid, setgid and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // Only config.ini is left, so the replacement left no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(LinuxFilePortTest, FailedAtomicWriteLeavesTargetAndNoTemporary) {
    const CTempDir scratch;
    const fs::path& dir = scratch.Path();
    auto port = ordwen::CreateNativeFilePort();
    // A directory in the target's place makes the final rename fail.
    const fs::path blocked = dir / "config.ini";
    fs::create_directory(blocked);
    fs::create_directory(blocked / "inside");
    EXPECT_FALSE(port->WriteFileAtomically(blocked.string(), "data"));
    // The directory and its contents are untouched after the failed write.
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    // One entry means the temporary made before the failed rename was removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // A missing parent folder and an empty path both report failure.
    EXPECT_FALSE(port->WriteFileAtomically((dir / "missing" / "x.ini").string(), "data"));
    EXPECT_FALSE(port->WriteFileAtomically("", "data"));
}

TEST(LinuxFilePortTest, ReadOnlyTargetIsNotReplaced) {
    const CTempDir scratch;
    const fs::path& dir = scratch.Path();
    const fs::path target = dir / "config.ini";
    auto port = ordwen::CreateNativeFilePort();
    ASSERT_TRUE(port->WriteFileAtomically(target.string(), "old"));
    // Marking the file read-only clears its write bits, as the attribute test below checks.
    ASSERT_TRUE(port->SetAttributes(target.string(), ordwen::kFileAttributeReadOnly));

    // A rename needs only write access to the folder, so this refusal shows the port itself
    // honours the read-only attribute.
    EXPECT_FALSE(port->WriteFileAtomically(target.string(), "new"));
    EXPECT_EQ(ReadFileText(target), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // Attributes of 0 make the file writable again.
    ASSERT_TRUE(port->SetAttributes(target.string(), 0));
    EXPECT_TRUE(port->WriteFileAtomically(target.string(), "new"));
    EXPECT_EQ(ReadFileText(target), "new");
}

TEST(LinuxFilePortTest, ReadOnlyAttributeFollowsOwnerWriteBit) {
    const CTempDir scratch;
    const fs::path& dir = scratch.Path();
    const fs::path file = dir / "f";
    std::ofstream(file) << "x";
    auto port = ordwen::CreateNativeFilePort();
    // A non-zero start value shows that the 0 read later really comes from the call.
    uint32_t attributes = 99;
    EXPECT_FALSE(port->GetAttributes((dir / "absent").string(), attributes));
    ASSERT_TRUE(port->GetAttributes(file.string(), attributes));
    EXPECT_EQ(attributes, 0u);

    ASSERT_TRUE(port->SetAttributes(file.string(), ordwen::kFileAttributeReadOnly));
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // Read-only clears the group and other write bits too, not just the owner's.
    EXPECT_EQ(info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH), 0u);
    ASSERT_TRUE(port->GetAttributes(file.string(), attributes));
    EXPECT_EQ(attributes, ordwen::kFileAttributeReadOnly);

    ASSERT_TRUE(port->SetAttributes(file.string(), 0));
    ASSERT_TRUE(port->GetAttributes(file.string(), attributes));
    EXPECT_EQ(attributes, 0u);
    // Setting attributes on a missing file fails.
    EXPECT_FALSE(port->SetAttributes((dir / "absent").string(), 0));
}

// A link is written through to the file it names, and stays a link: a
// config.ini kept elsewhere and linked beside the tool must not go stale.
TEST(LinuxFilePortTest, LinkedTargetIsWrittenThroughAndStaysALink) {
    const CTempDir scratch;
    const fs::path& dir = scratch.Path();
    fs::create_directory(dir / "shared");
    WriteFileText(dir / "shared" / "real.ini", "old");
    // A relative link target, resolved against the link's own folder rather than the working
    // directory.
    fs::create_symlink("shared/real.ini", dir / "config.ini");
    // A link to a link, so the write has to follow both hops.
    fs::create_symlink(dir / "config.ini", dir / "chained.ini");
    // A dangling link: the write must create the file it names.
    fs::create_symlink("shared/not-yet.ini", dir / "dangling.ini");
    auto port = ordwen::CreateNativeFilePort();

    ASSERT_TRUE(port->WriteFileAtomically((dir / "config.ini").string(), "new"));
    // The link itself is not replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(dir / "config.ini"));
    EXPECT_EQ(ReadFileText(dir / "shared" / "real.ini"), "new");
    ASSERT_TRUE(port->WriteFileAtomically((dir / "chained.ini").string(), "newer"));
    EXPECT_TRUE(fs::is_symlink(dir / "chained.ini"));
    EXPECT_EQ(ReadFileText(dir / "shared" / "real.ini"), "newer");
    ASSERT_TRUE(port->WriteFileAtomically((dir / "dangling.ini").string(), "made"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.ini"));
    EXPECT_EQ(ReadFileText(dir / "shared" / "not-yet.ini"), "made");
}

// Whoever owns config.ini and whatever its mode, both survive a save.
TEST(LinuxFilePortTest, OwnerAndModeSurviveTheReplacement) {
    const CTempDir scratch;
    const fs::path target = scratch.Path() / "config.ini";
    WriteFileText(target, "old");
    // Group gets no access, so a mode produced by the umask for a new file would not match.
    ASSERT_EQ(chmod(target.c_str(), 0604), 0);
    // Only the super-user can give a file away; others check the mode alone.
    const bool canChown = geteuid() == 0;
    // As root, chown accepts ids that have no matching account, so any fixed values will do.
    constexpr uid_t kOtherUser = 12345;
    constexpr gid_t kOtherGroup = 23456;
    if (canChown) {
        ASSERT_EQ(chown(target.c_str(), kOtherUser, kOtherGroup), 0);
    }

    auto port = ordwen::CreateNativeFilePort();
    ASSERT_TRUE(port->WriteFileAtomically(target.string(), "new"));
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    if (canChown) {
        EXPECT_EQ(info.st_uid, kOtherUser);
        EXPECT_EQ(info.st_gid, kOtherGroup);
    }
    EXPECT_EQ(ReadFileText(target), "new");
}

// A writable config.ini in a folder the user cannot write to: no temporary
// file can be made beside it, so it is rewritten in place.
TEST(LinuxFilePortTest, WritableFileInAFolderWithoutWriteAccessIsRewrittenInPlace) {
    const CTempDir scratch;
    const fs::path folder = scratch.Path() / "locked";
    fs::create_directory(folder);
    const fs::path target = folder / "config.ini";
    // The old text is longer than the new, so an in-place rewrite must truncate; any leftover tail
    // would show in the check below.
    WriteFileText(target, "old content that is longer");
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    // Removing write access from the folder means no temporary can be created next to the file.
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);

    // The super-user may write anywhere, so the write runs as a user without
    // rights in a child process.
    bool written = false;
    if (geteuid() == 0) {
        constexpr uid_t kNobody = 65534;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
            // _exit skips the test framework's and static destructors in the forked copy of the
            // process.
            _exit(ordwen::CreateNativeFilePort()->WriteFileAtomically(target.string(), "new") ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 2) << "cannot run as an unprivileged user";
        written = WEXITSTATUS(status) == 0;
    } else {
        written = ordwen::CreateNativeFilePort()->WriteFileAtomically(target.string(), "new");
    }
    // Write access is given back so the scratch folder can be removed.
    chmod(folder.c_str(), 0755);
    EXPECT_TRUE(written);
    EXPECT_EQ(ReadFileText(target), "new");
    // One entry means no temporary was left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(LinuxProcessPortTest, RunsCommandLineWithWindowsQuotingAndWaits) {
    const CTempDir scratch;
    const fs::path& dir = scratch.Path();
    const fs::path out = dir / "args.txt";
    auto port = ordwen::CreateNativeProcessPort();
    // The script prints each argument followed by '|' into the output file.
    const std::wstring script = L"printf '%s|' \"$@\" > '" + out.wstring() + L"'";
    const std::wstring line = L"/bin/sh -c " + QuoteWindowsArgument(script) + L" sh " +
                              QuoteWindowsArgument(L"a b") + L" " + QuoteWindowsArgument(L"q\"x\\") + L" \"\"";
    ASSERT_TRUE(port->RunAndWait(line));
    // RunAndWait returns only after the process has ended, so the file is complete.
    EXPECT_EQ(ReadFileText(out), "a b|q\"x\\||");

    // A program that does not exist and an empty line both report failure.
    EXPECT_FALSE(port->RunAndWait((dir / "no-such-program").wstring() + L" arg"));
    EXPECT_FALSE(port->RunAndWait(L""));
    // The Linux process port has no WOW64 answer to give.
    EXPECT_EQ(port->QueryWow64(), ordwen::Wow64Answer::Missing);
}

TEST(LinuxProcessPortTest, CommandLineSplitsBackIntoOwnArguments) {
    // /proc/self/cmdline holds each argument followed by a NUL. For "a\0b\0", the loop takes "a"
    // (0 to 1), then "b" (2 to 3), and stops at start 4, the size.
    const std::string raw = ReadFileText("/proc/self/cmdline");
    std::vector<std::wstring> expected;
    for (size_t start = 0; start < raw.size();) {
        const size_t end = raw.find('\0', start);
        expected.push_back(Utf8ToWide(raw.substr(start, end - start)));
        start = end + 1;
    }
    auto port = ordwen::CreateNativeProcessPort();
    // The rebuilt command line must split back into exactly this process's own arguments.
    EXPECT_EQ(SplitWindowsCommandLine(port->GetCommandLine()), expected);
}

TEST(LinuxModulePortTest, LoadsLooksUpAndReportsExecutable) {
    auto port = ordwen::CreateNativeModulePort();
    EXPECT_EQ(port->LoadModule(L"/nonexistent/libnothing.so"), nullptr);

    // A bare soname is found through the loader's search path.
    ordwen::ModuleHandle libc = port->LoadModule(L"libc.so.6");
    ASSERT_NE(libc, nullptr);
    EXPECT_NE(port->GetExport(libc, "strlen"), nullptr);
    EXPECT_EQ(port->GetExport(libc, "NxNoSuchExport"), nullptr);
    port->FreeModule(libc);

    const fs::path exe(port->GetExecutablePath());
    EXPECT_TRUE(exe.is_absolute());
    // The reported path is the running test binary itself.
    EXPECT_EQ(exe.filename(), "linux_toolports_tests");
}

}  // namespace
