/*
 * Tests for CIniFile. The table of load cases writes a file, loads it while capturing standard
 * output, and checks the Load result, the printed diagnostic, the Serialize text and some lookups.
 * It then saves and reloads the file to confirm that the canonical form survives a round trip. The
 * standalone tests cover the create flag and A-Z case folding of SetString, missing files, two
 * loads into one model, failed writes through a fake file port, and paths that are directories or
 * FIFOs. In the canonical form every line ends in CR LF, file comments come first, and each
 * section is followed by a blank line.
 */
#include <gtest/gtest.h>

#include "SpecialFiles.h"
#include "TestSupport.h"
#include "config/IniFile.h"

namespace toolconfig_test {
namespace {

// Lookups use "<missing>" as the default, so a nullptr expectation passes only when GetString
// falls back to that default.
struct Lookup {
    const char* section;
    const char* key;
    const char* expected;  // nullptr: the key must be missing
};

struct LoadCase {
    const char* name;
    std::string file;
    bool loadResult;
    // The expected Serialize text, which Save must also write byte for byte.
    std::string canonical;  // what Save writes afterwards
    std::string diagnostic;  // what Load prints on standard output
    std::vector<Lookup> lookups;
};

class IniLoadTest : public testing::TestWithParam<LoadCase> {};

TEST_P(IniLoadTest, ReadsLineRulesAndWritesCanonicalForm) {
    const LoadCase& c = GetParam();
    const CTempDir scratch;
    const fs::path& dir = scratch.Path();
    const fs::path path = dir / "config.ini";
    WriteFileText(path, c.file);

    CIniFile ini(path.string());
    // Only Load runs while output is captured, so the diagnostic compares exactly what Load
    // printed.
    testing::internal::CaptureStdout();
    const bool loaded = ini.Load();
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(loaded, c.loadResult);
    EXPECT_EQ(printed, c.diagnostic);
    EXPECT_EQ(ini.Serialize(), c.canonical);
    for (const Lookup& l : c.lookups) {
        const std::string got = ini.GetString(l.section, l.key, "<missing>");
        EXPECT_EQ(got, l.expected ? l.expected : "<missing>") << "[" << l.section << "] " << l.key;
    }

    // What Save writes is exactly the canonical text, and reading it again
    // gives the same model.
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(ReadFileText(path), c.canonical);
    CIniFile reread(path.string());
    // Output is captured and thrown away so a reload that stops does not print into the test log.
    testing::internal::CaptureStdout();
    reread.Load();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(reread.Serialize(), c.canonical);
}

// '#' comments are rewritten with ';'. Lookups fold only A-Z, so "X" finds "x". Load returns false
// when no section is read or when reading stops on a control byte, and the stop prints that byte
// as a signed char: tab gives 9, and the first byte-order-mark byte 0xEF gives -17. Because "[a]"
// merges into "[A]", x=2 replaces 1, yet an empty "[a]" is still written.
const LoadCase kLoadCases[] = {
    {"FileCommentsComeFirst",
     "; made by hand\n#  second\n[S]\nk=v\n", true,
     "; made by hand\r\n;  second\r\n\r\n[S]\r\nk=v\r\n\r\n", "", {{"S", "k", "v"}}},
    {"RepeatedSectionInOtherCaseMergesKeys",
     "[A]\nx=1\n[a]\nx=2\n", true,
     "[A]\r\nx=2\r\n\r\n[a]\r\n\r\n", "", {{"a", "X", "2"}}},
    {"BlanksAroundEqualsBelongToKeyAndValue",
     "[S]\nFW Path = C:\\fw.bin\n", true,
     "[S]\r\nFW Path = C:\\fw.bin\r\n\r\n", "",
     {{"S", "FW Path", nullptr}, {"S", "FW Path ", " C:\\fw.bin"}}},
    {"SemicolonBeforeEqualsIsComment",
     "[S]\n;k=v\n", true, "[S]\r\n;k=v\r\n\r\n", "", {{"S", "k", nullptr}}},
    {"EqualsBeforeSemicolonKeepsItInValue",
     "[S]\nk=v;not a comment\n", true, "[S]\r\nk=v;not a comment\r\n\r\n", "",
     {{"S", "k", "v;not a comment"}}},
    {"SectionCommentsMoveAboveKeys",
     "[S]\na=1\n# note\nb=2\n", true, "[S]\r\n; note\r\na=1\r\nb=2\r\n\r\n", "", {{"S", "b", "2"}}},
    {"TwoClosingBracketsNameUpToTheLast",
     "[a]b]\nk=1\n", true, "[a]b]\r\nk=1\r\n\r\n", "", {{"a]b", "k", "1"}}},
    {"KeysBeforeAnySectionGoToEmptyName",
     "k=1\n[S]\nj=2\n", true, "[]\r\nk=1\r\n\r\n[S]\r\nj=2\r\n\r\n", "", {{"", "k", "1"}}},
    {"LineWithoutEqualsIsKeyWithEmptyValue",
     "[S]\nflag\n", true, "[S]\r\nflag=\r\n\r\n", "", {{"S", "FLAG", ""}}},
    {"RepeatedKeyKeepsFirstPlaceAndSpellingTakesLastValue",
     "[S]\nKey=1\nother=x\nkey=2\n", true, "[S]\r\nKey=2\r\nother=x\r\n\r\n", "", {{"S", "key", "2"}}},
    {"CrLfAndBlankLinesAndNoFinalLineFeed",
     "\r\n[S]\r\n\r\n\r\nk=v\r\nlast=1", true, "[S]\r\nk=v\r\nlast=1\r\n\r\n", "",
     {{"S", "k", "v"}, {"S", "last", "1"}}},
    // CR LF ends a line, and one more carriage return before it is dropped
    // too; a last line without a line feed loses its one carriage return.
    {"CarriageReturnBeforeCrLfIsDropped",
     "[S]\r\nk=C:\\fw.bin\r\r\nlast=x\r", true, "[S]\r\nk=C:\\fw.bin\r\nlast=x\r\n\r\n", "",
     {{"S", "k", "C:\\fw.bin"}, {"S", "last", "x"}}},
    {"OnlyCommentsHasNoSection",
     ";just a note\n", false, ";just a note\r\n\r\n", "", {}},
    // The lines from the stop on are kept, but as comments written first:
    // never as live keys behind the rewritten part.
    {"TabLineStopsReadingAndTheRestBecomesComments",
     "[S]\nk=v\n\tindented=1\n[T]\nx=y\n", false,
     ";\tindented=1\r\n;[T]\r\n;x=y\r\n\r\n[S]\r\nk=v\r\n\r\n", "Failing on char 9\n",
     {{"S", "k", "v"}, {"T", "x", nullptr}}},
    {"ByteOrderMarkFailsAtFirstLine",
     "\xEF\xBB\xBF[S]\r\nk=v\r\n", false, ";\xEF\xBB\xBF[S]\r\n;k=v\r\n\r\n", "Failing on char -17\n",
     {{"S", "k", nullptr}}},
    // Partial text goes as the line rules say; only a line dropped whole is
    // kept, as a comment.
    {"TextBeforeCommentCharIsDropped",
     "[S]\nold path;was here\nx;y=1\n", true, "[S]\r\n;was here\r\n;y=1\r\n\r\n", "",
     {{"S", "old path", nullptr}, {"S", "y", nullptr}, {"S", "x", nullptr}}},
    {"UnclosedHeaderChangesNothingButIsKept",
     "[S]\n[broken\nk=v\n", true, "[S]\r\n;[broken\r\nk=v\r\n\r\n", "", {{"S", "k", "v"}}},
    {"TextAroundHeaderBracketsIsDropped",
     "[S] ; main\nk=v\nx [T]y\nj=1\n", true, "[S]\r\nk=v\r\n\r\n[T]\r\nj=1\r\n\r\n", "",
     {{"S", "k", "v"}, {"T", "j", "1"}}},
};

// Each case's name field becomes its test name, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(Lines, IniLoadTest, testing::ValuesIn(kLoadCases),
                         [](const testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

// With create false, SetString fails for a missing section or a missing key and updates only an
// existing key. That key keeps its first spelling, "Key", while its value changes to "two".
TEST(IniFileTest, SetAndGetFollowCaseFoldingAndCreateFlag) {
    CIniFile ini("");
    EXPECT_FALSE(ini.SetString("S", "k", "v", false));
    EXPECT_EQ(ini.FindSection("S"), -1);

    ASSERT_TRUE(ini.SetString("Sec", "Key", "one", true));
    EXPECT_FALSE(ini.SetString("SEC", "other", "x", false));
    EXPECT_TRUE(ini.SetString("SEC", "KEY", "two", false));
    EXPECT_EQ(ini.GetString("sec", "key", "d"), "two");
    EXPECT_EQ(ini.GetString("sec", "other", "d"), "d");
    EXPECT_EQ(ini.GetString("none", "key", "d"), "d");
    EXPECT_EQ(ini.GetSections()[0].keyNames[0], "Key");

    // Only A-Z fold; other bytes must match exactly.
    ASSERT_TRUE(ini.SetString("S", "\xC4x", "1", true));
    EXPECT_EQ(ini.GetString("s", "\xE4X", "d"), "d");
    EXPECT_EQ(ini.GetString("s", "\xC4X", "d"), "1");

    // INT_MIN is written as -2147483647 - 1 because the literal 2147483648 does not fit in int;
    // SetInt stores it as decimal text.
    EXPECT_TRUE(ini.SetInt("S", "neg", -2147483647 - 1));
    EXPECT_EQ(ini.GetString("S", "neg", ""), "-2147483648");
    // A section index past the end (5) or negative (-1) gives -1 rather than a lookup.
    EXPECT_EQ(ini.FindEntry(5, "neg"), -1);
    EXPECT_EQ(ini.FindEntry(-1, "neg"), -1);
}

TEST(IniFileTest, MissingFileLoadsNothingAndGivesDefaults) {
    const CTempDir scratch;
    const fs::path& dir = scratch.Path();
    CIniFile ini((dir / "absent.ini").string());
    EXPECT_FALSE(ini.Load());
    EXPECT_EQ(ini.GetLoadState(), CIniFile::LoadState::OpenFailed);
    EXPECT_EQ(ini.GetString("TARVOLIN Config", "FW Path", "dflt"), "dflt");
    EXPECT_EQ(ini.Serialize(), "");
}

// The second Load merges into the existing model. "[a]" from b.ini folds into "[A]", k becomes 2
// and j is added, while an empty "[a]" is still serialized.
TEST(IniFileTest, SecondLoadAddsToModel) {
    const CTempDir scratch;
    const fs::path& dir = scratch.Path();
    WriteFileText(dir / "a.ini", "[A]\nk=1\n");
    WriteFileText(dir / "b.ini", ";between\n[a]\nk=2\nj=3\n");
    CIniFile ini((dir / "a.ini").string());
    ASSERT_TRUE(ini.Load());
    ini.SetPath((dir / "b.ini").string());
    ASSERT_TRUE(ini.Load());
    EXPECT_EQ(ini.GetString("A", "k", ""), "2");
    EXPECT_EQ(ini.GetString("A", "j", ""), "3");
    // The comment arrived while sections existed and no current section was
    // named yet; it is kept among the file comments rather than dropped.
    EXPECT_EQ(ini.Serialize(), ";between\r\n\r\n[A]\r\nk=2\r\nj=3\r\n\r\n[a]\r\n\r\n");
}

// Each stopped load keeps its unread lines as comments, in load order, and the load state stays
// Stopped after the second load.
TEST(IniFileTest, UnreadPartsOfTwoStoppedLoadsAreBothKept) {
    const CTempDir scratch;
    const fs::path& dir = scratch.Path();
    WriteFileText(dir / "a.ini", "[A]\n\x01one");
    WriteFileText(dir / "b.ini", "\x7Ftwo\r\n");
    CIniFile ini((dir / "a.ini").string());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ini.Load());
    ini.SetPath((dir / "b.ini").string());
    EXPECT_FALSE(ini.Load());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failing on char 1\nFailing on char 127\n");
    EXPECT_EQ(ini.GetLoadState(), CIniFile::LoadState::Stopped);
    EXPECT_EQ(ini.Serialize(), ";\x01one\r\n;\x7Ftwo\r\n\r\n[A]\r\n\r\n");
}

// NativePortsGuard covers the port swap below. The fake port refuses writes, so Save must fail
// after exactly one write attempt to this path, leaving the old text on disk.
TEST(IniFileTest, FailedWriteReportsFailureAndKeepsOldFile) {
    NativePortsGuard guard;
    const CTempDir scratch;
    const fs::path& dir = scratch.Path();
    const fs::path path = dir / "config.ini";
    WriteFileText(path, "[S]\nk=old\n");

    CFakeFilePort failing;
    failing.failWrites = true;
    ordwen::InstallToolPorts({nullptr, nullptr, nullptr, &failing, nullptr});

    CIniFile ini(path.string());
    ASSERT_TRUE(ini.Load());
    ini.SetString("S", "k", "new", true);
    EXPECT_FALSE(ini.Save());
    EXPECT_EQ(failing.writtenPaths, std::vector<std::string>{path.string()});
    EXPECT_EQ(ReadFileText(path), "[S]\nk=old\n");
}

// Save must neither succeed nor create the missing parent directory.
TEST(IniFileTest, SaveIntoMissingDirectoryFails) {
    NativePortsGuard guard;
    ordwen::InstallToolPorts({});
    const CTempDir scratch;
    const fs::path& dir = scratch.Path();
    CIniFile ini((dir / "no-such-dir" / "config.ini").string());
    ini.SetString("S", "k", "v", true);
    EXPECT_FALSE(ini.Save());
    EXPECT_FALSE(fs::exists(dir / "no-such-dir"));
}

// Whatever stands at the path, Load and Save answer with a value: a read
// error is a failed Load, a write error a failed Save, and nothing blocks.
TEST(IniFileTest, PathThatIsNotAPlainFileFailsLoadAndSave) {
    const CTempDir scratch;
    const fs::path asDirectory = scratch.Path() / "dir.ini";
    fs::create_directory(asDirectory);
    std::vector<fs::path> paths = {asDirectory};
#ifndef _WIN32
    const fs::path asFifo = scratch.Path() / "fifo.ini";
    ASSERT_TRUE(MakeFifo(asFifo));
    paths.push_back(asFifo);
#endif
    for (const fs::path& path : paths) {
        CIniFile ini(path.string());
        bool loaded = true;
        const auto load = [&] { loaded = ini.Load(); };
#ifndef _WIN32
        // ReturnsWithinBound runs the release callback if Load does not return in time, so a
        // blocked open fails the check instead of hanging the test.
        EXPECT_TRUE(ReturnsWithinBound(load, [&] { ReleaseFifoReaders(path); })) << path << " blocked";
#else
        load();
#endif
        EXPECT_FALSE(loaded) << path;
        EXPECT_EQ(ini.GetLoadState(), CIniFile::LoadState::OpenFailed) << path;
        ini.SetInt("S", "k", 1);
        // Save is checked only for the directory path, which must fail and still be a directory
        // afterwards.
        if (path == asDirectory) {
            EXPECT_FALSE(ini.Save()) << path;
            EXPECT_TRUE(fs::is_directory(path));
        }
    }
}

}  // namespace
}  // namespace toolconfig_test
