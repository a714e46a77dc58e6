#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ToolConfig.h"

namespace toolconfig_test {
namespace {

struct ModuleDirCase {
    std::wstring executable;
    std::wstring expectedDir;
};

TEST(ToolConfigTest, ModuleDirKeepsTrailingSeparator) {
    NativePortsGuard guard;
    CFakeModulePort module;
    ordwen::InstallToolPorts({&module, nullptr, nullptr, nullptr, nullptr});
    const ModuleDirCase cases[] = {
        {L"C:\\tools\\TARVOLIN.exe", L"C:\\tools\\"},
        {L"C:\\TARVOLIN.exe", L"C:\\"},
        {L"\\\\server\\share\\t\\TARVOLIN.exe", L"\\\\server\\share\\t\\"},
        {L"/opt/tarvolin/tarvolin", L"/opt/tarvolin/"},
        {L"TARVOLIN.exe", L"TARVOLIN.exe"},
        {L"", L""},
    };
    for (const ModuleDirCase& c : cases) {
        module.executablePath = c.executable;
        EXPECT_EQ(GetModuleDirW(), c.expectedDir);
        EXPECT_EQ(AnsiToWide(GetModuleDirA()), c.expectedDir);
    }
}

TEST(ToolConfigTest, ConversionsStopAtFirstNul) {
    EXPECT_EQ(WideToAnsi(std::wstring(L"ab\0cd", 5)), "ab");
    EXPECT_EQ(AnsiToWide(std::string("ab\0cd", 5)), L"ab");
    EXPECT_EQ(AnsiToWide(WideToAnsi(L"C:\\fw\\reader.bin")), L"C:\\fw\\reader.bin");
}

// Runs the start-up and exit steps against config.ini in a scratch tool
// directory, with the module port reporting the tool inside it.
class ConfigRunTest : public testing::Test {
protected:
    void SetUp() override {
        ordwen::InstallToolPorts({});
        native = ordwen::GetToolPorts().file;
        module.executablePath = (dir / "TARVOLIN.exe").wstring();
        ordwen::InstallToolPorts({&module, nullptr, nullptr, nullptr, nullptr});
        configPath = dir / "config.ini";
    }
    void TearDown() override {
        delete g_pIniFile;
        g_pIniFile = nullptr;
        ordwen::InstallToolPorts({});
    }

    ordwen::IFilePort* native = nullptr;
    CFakeModulePort module;
    CTempDir scratch;
    fs::path dir = scratch.Path();
    fs::path configPath;
};

TEST_F(ConfigRunTest, MissingFileIsCreatedAtExit) {
    LoadConfig();
    ASSERT_NE(g_pIniFile, nullptr);
    EXPECT_EQ(g_pIniFile->GetPath(), configPath.string());
    EXPECT_EQ(g_pIniFile->GetString(kConfigSection, kConfigKeyFwPath, ""), "");
    g_pIniFile->SetString(kConfigSection, kConfigKeyFwPath, "C:\\fw\\reader.bin", true);
    WriteErrorCode(0);

    EXPECT_TRUE(SaveAndReleaseConfig());
    EXPECT_EQ(g_pIniFile, nullptr);
    EXPECT_EQ(ReadFileText(configPath), "[TARVOLIN Config]\r\nFW Path=C:\\fw\\reader.bin\r\nError Code=0\r\n\r\n");
}

TEST_F(ConfigRunTest, ExistingValuesAndOtherContentSurvive) {
    WriteFileText(configPath,
               "; production line 3\n[Other]\nx=1\n[tarvolin config]\nfw path=fw/new.bin\nError Code=7\n");
    LoadConfig();
    EXPECT_EQ(g_pIniFile->GetString(kConfigSection, kConfigKeyFwPath, ""), "fw/new.bin");
    WriteErrorCode(-3);
    ASSERT_TRUE(SaveAndReleaseConfig());
    EXPECT_EQ(ReadFileText(configPath),
              "; production line 3\r\n\r\n[Other]\r\nx=1\r\n\r\n[tarvolin config]\r\nfw path=fw/new.bin\r\n"
              "Error Code=-3\r\n\r\n");
}

TEST_F(ConfigRunTest, ExistingObjectIsReused) {
    WriteFileText(configPath, "[TARVOLIN Config]\nFW Path=a.bin\n");
    g_pIniFile = new CIniFile("elsewhere.ini");
    CIniFile* before = g_pIniFile;
    LoadConfig();
    EXPECT_EQ(g_pIniFile, before);
    EXPECT_EQ(g_pIniFile->GetPath(), configPath.string());
    EXPECT_EQ(g_pIniFile->GetString(kConfigSection, kConfigKeyFwPath, ""), "a.bin");
}

TEST_F(ConfigRunTest, ReadOnlyFileIsMadeWritableAndRewritten) {
    WriteFileText(configPath, "[TARVOLIN Config]\nFW Path=a.bin\n");
    ASSERT_TRUE(native->SetAttributes(configPath.string(), ordwen::kFileAttributeReadOnly));

    LoadConfig();
    uint32_t attributes = 0;
    ASSERT_TRUE(native->GetAttributes(configPath.string(), attributes));
    EXPECT_EQ(attributes & ordwen::kFileAttributeReadOnly, 0u);
    WriteErrorCode(112);
    ASSERT_TRUE(SaveAndReleaseConfig());
    EXPECT_EQ(ReadFileText(configPath), "[TARVOLIN Config]\r\nFW Path=a.bin\r\nError Code=112\r\n\r\n");
}

TEST_F(ConfigRunTest, ReadOnlyFileThatCannotBeMadeWritableIsKept) {
    const std::string original = "[TARVOLIN Config]\nFW Path=a.bin\n";
    WriteFileText(configPath, original);
    fs::permissions(configPath, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    CFakeFilePort file;
    file.native = native;
    file.failSetAttributes = true;
    file.attributes[configPath.string()] = ordwen::kFileAttributeReadOnly;
    ordwen::InstallToolPorts({&module, nullptr, nullptr, &file, nullptr});

    LoadConfig();
    EXPECT_EQ(g_pIniFile->GetString(kConfigSection, kConfigKeyFwPath, ""), "a.bin");
    WriteErrorCode(0);
    EXPECT_FALSE(SaveAndReleaseConfig());
    EXPECT_EQ(ReadFileText(configPath), original);
    fs::permissions(configPath, fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(ConfigRunTest, ClearingReadOnlyKeepsOtherAttributes) {
    constexpr uint32_t kArchive = 0x20;
    CFakeFilePort file;
    file.native = native;
    file.attributes[configPath.string()] = kArchive | ordwen::kFileAttributeReadOnly;
    ordwen::InstallToolPorts({&module, nullptr, nullptr, &file, nullptr});

    LoadConfig();
    ASSERT_EQ(file.setCalls.size(), 1u);
    EXPECT_EQ(file.setCalls[0].first, configPath.string());
    EXPECT_EQ(file.setCalls[0].second, kArchive);

    // A writable file is left alone.
    file.setCalls.clear();
    file.attributes[configPath.string()] = kArchive;
    LoadConfig();
    EXPECT_TRUE(file.setCalls.empty());
}

TEST_F(ConfigRunTest, ExistingFileThatCannotBeReadIsNotOverwritten) {
    // The port says the file is there, but it cannot be opened for reading.
    CFakeFilePort file;
    file.native = native;
    file.attributes[configPath.string()] = 0;
    ordwen::InstallToolPorts({&module, nullptr, nullptr, &file, nullptr});

    LoadConfig();
    WriteErrorCode(0);
    EXPECT_FALSE(SaveAndReleaseConfig());
    EXPECT_TRUE(file.writtenPaths.empty());
    EXPECT_EQ(g_pIniFile, nullptr);
}

TEST_F(ConfigRunTest, FileUnreadableAtStartTakesRunValuesWhenReadableAtExit) {
    // The port says the file is there; it only appears on disk during the run,
    // as a file another program held locked at start-up would.
    CFakeFilePort file;
    file.native = native;
    file.attributes[configPath.string()] = 0;
    ordwen::InstallToolPorts({&module, nullptr, nullptr, &file, nullptr});

    LoadConfig();
    EXPECT_EQ(g_pIniFile->GetString(kConfigSection, kConfigKeyFwPath, ""), "");
    // What the run leaves in memory: the empty path field it was shown, a
    // result code, and a new key with an empty value.
    g_pIniFile->SetString(kConfigSection, kConfigKeyFwPath, "", true);
    WriteErrorCode(103);
    g_pIniFile->SetString(kConfigSection, "Station", "", true);
    WriteFileText(configPath, "; line 3\n[Other]\nx=1\n[TARVOLIN Config]\nFW Path=C:\\fw\\a.bin\nError Code=0\n");

    ASSERT_TRUE(SaveAndReleaseConfig());
    EXPECT_EQ(ReadFileText(configPath),
              "; line 3\r\n\r\n[Other]\r\nx=1\r\n\r\n[TARVOLIN Config]\r\nFW Path=C:\\fw\\a.bin\r\nError Code=103\r\n"
              "Station=\r\n\r\n");

    // Gone by the end of the run: the run's values are written as for a
    // missing file.
    fs::remove(configPath);
    LoadConfig();
    WriteErrorCode(0);
    file.attributes.clear();
    ASSERT_TRUE(SaveAndReleaseConfig());
    EXPECT_EQ(ReadFileText(configPath), "[TARVOLIN Config]\r\nError Code=0\r\n\r\n");
}

TEST_F(ConfigRunTest, ContentAfterEarlyStopIsWrittenBack) {
    const std::string rest = "\tSerial=42\r\n[Line]\r\nstation=7\r\n";
    WriteFileText(configPath, "[TARVOLIN Config]\r\nFW Path=a.bin\r\n" + rest);
    testing::internal::CaptureStdout();
    LoadConfig();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failing on char 9\n");
    WriteErrorCode(104);
    ASSERT_TRUE(SaveAndReleaseConfig());
    EXPECT_EQ(ReadFileText(configPath),
              ";\tSerial=42\r\n;[Line]\r\n;station=7\r\n\r\n"
              "[TARVOLIN Config]\r\nFW Path=a.bin\r\nError Code=104\r\n\r\n");
}

// A file saved with a byte-order mark stops Load at its first line. Its old
// "Error Code" and "FW Path" must not come back as live keys: a script that
// takes the last value would read the old result.
TEST_F(ConfigRunTest, StoppedLoadLeavesNoStaleLiveKeys) {
    WriteFileText(configPath, "\xEF\xBB\xBF[TARVOLIN Config]\r\nFW Path=old.bin\r\nError Code=0\r\n");
    testing::internal::CaptureStdout();
    LoadConfig();
    testing::internal::GetCapturedStdout();
    WriteErrorCode(103);
    ASSERT_TRUE(SaveAndReleaseConfig());

    const std::string saved = ReadFileText(configPath);
    std::vector<std::string> liveCodes;
    std::vector<std::string> livePaths;
    size_t start = 0;
    while (start < saved.size()) {
        const size_t end = saved.find("\r\n", start);
        const std::string line = saved.substr(start, end - start);
        if (line.rfind("Error Code=", 0) == 0) liveCodes.push_back(line);
        if (line.rfind("FW Path=", 0) == 0) livePaths.push_back(line);
        start = end == std::string::npos ? saved.size() : end + 2;
    }
    EXPECT_EQ(liveCodes, std::vector<std::string>{"Error Code=103"}) << saved;
    EXPECT_TRUE(livePaths.empty()) << saved;
    // The old text is still there for the user to see.
    EXPECT_NE(saved.find("FW Path=old.bin"), std::string::npos) << saved;

    // Read again, the file is whole and holds this run's code.
    CIniFile reread(configPath.string());
    EXPECT_TRUE(reread.Load());
    EXPECT_EQ(reread.GetString(kConfigSection, kConfigKeyErrorCode, ""), "103");
    EXPECT_EQ(reread.GetString(kConfigSection, kConfigKeyFwPath, "<none>"), "<none>");
}

TEST(ToolConfigTest, ReleaseWithoutConfigDoesNothing) {
    ASSERT_EQ(g_pIniFile, nullptr);
    EXPECT_FALSE(SaveAndReleaseConfig());
    WriteErrorCode(1);  // must not create anything or crash
    EXPECT_EQ(g_pIniFile, nullptr);
}

}  // namespace
}  // namespace toolconfig_test
