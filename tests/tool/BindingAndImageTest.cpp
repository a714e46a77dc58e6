// The library binding, the firmware image, the installer command line and the
// mode switch, against fake ports.
#include <gtest/gtest.h>

#include <cstring>

#include "ToolFixture.h"
#include "app/TarvolinApp.h"
#include "driver/DriverInstaller.h"
#include "firmware/FirmwareImage.h"

namespace {

using BindingTest = ToolFixture;

// The fake port logs each looked-up name in order and serves each from a table that gives it its
// own address. A pointer stored under the wrong field therefore shows up even when every lookup
// succeeds.
TEST_F(BindingTest, LooksUpEveryNameInTableOrderAndStoresEachUnderItsOwnField) {
    // Distinct addresses per name show a pointer stored in the wrong field.
    static char marks[kBoundExportCount];
    // Only the bound names are served; any other name the binding asked for would come back null
    // and fail the bind.
    module.exports.clear();
    // Each name points at a different byte of `marks`, so no two exports share an address.
    for (int i = 0; i < kBoundExportCount; ++i) module.exports[kBoundExportNames[i]] = &marks[i];
    ASSERT_TRUE(binding.LoadLib());
    ASSERT_TRUE(binding.BindFunctions());

    // The order in which `GetExport` was called, as the fake's `lookups` vector records it.
    const std::vector<std::string> expectedOrder = {
        "NxOpenVelUsbDisk", "NxOpenVelUsbStor", "NxClose", "NxReadStatus", "NxInquiry", "NxWriteFlash",
        "NxReadFlash", "NxEraseFlash", "NxRst2FlashCode", "NxResetRom", "NxSwReset", "NxReadMem",
        "NxWriteMem", "NxSleInit", "NxSleUninit", "NxSleGetCardType", "NxSle4442Read", "NxSle4442Write",
        "NxSle4442VerifyPSC", "NxSle4442ChangePSC", "NxSle4428Read", "NxSle4428Write", "NxSle4428VerifyPSC",
        "NxSle4428ChangePSC", "NxGetLunDrive", "NxDmGetPID", "NxDmEraseFlash", "NxDmWriteFlashWithRetry",
        "NxDmVerifyFlashWithRetry", "NxDmWriteFlash", "NxDmVerifyFlash", "NxDmResetFlash", "NxDmResetRom"};
    EXPECT_EQ(module.lookups, expectedOrder);

    // The fields have different function pointer types; casting each to `void*` lets all of them
    // be compared with the table's entries.
    auto p = [](auto f) { return reinterpret_cast<void*>(f); };
    const std::vector<std::pair<std::string, void*>> stored = {
        {"NxOpenVelUsbDisk", p(binding.m_pfnNxOpenVelUsbDisk)},
        {"NxOpenVelUsbStor", p(binding.m_pfnNxOpenVelUsbStor)},
        {"NxClose", p(binding.m_pfnNxClose)},
        {"NxReadStatus", p(binding.m_pfnNxReadStatus)},
        {"NxInquiry", p(binding.m_pfnNxInquiry)},
        {"NxResetRom", p(binding.m_pfnNxResetRom)},
        {"NxSwReset", p(binding.m_pfnNxSwReset)},
        {"NxWriteFlash", p(binding.m_pfnNxWriteFlash)},
        {"NxReadFlash", p(binding.m_pfnNxReadFlash)},
        {"NxEraseFlash", p(binding.m_pfnNxEraseFlash)},
        {"NxRst2FlashCode", p(binding.m_pfnNxRst2FlashCode)},
        {"NxReadMem", p(binding.m_pfnNxReadMem)},
        {"NxWriteMem", p(binding.m_pfnNxWriteMem)},
        {"NxGetLunDrive", p(binding.m_pfnNxGetLunDrive)},
        {"NxDmGetPID", p(binding.m_pfnNxDmGetPID)},
        {"NxDmEraseFlash", p(binding.m_pfnNxDmEraseFlash)},
        {"NxDmWriteFlashWithRetry", p(binding.m_pfnNxDmWriteFlashWithRetry)},
        {"NxDmVerifyFlashWithRetry", p(binding.m_pfnNxDmVerifyFlashWithRetry)},
        {"NxDmWriteFlash", p(binding.m_pfnNxDmWriteFlash)},
        {"NxDmVerifyFlash", p(binding.m_pfnNxDmVerifyFlash)},
        {"NxDmResetFlash", p(binding.m_pfnNxDmResetFlash)},
        {"NxDmResetRom", p(binding.m_pfnNxDmResetRom)},
        {"NxSleInit", p(binding.m_pfnNxSleInit)},
        {"NxSleUninit", p(binding.m_pfnNxSleUninit)},
        {"NxSleGetCardType", p(binding.m_pfnNxSleGetCardType)},
        {"NxSle4442Read", p(binding.m_pfnNxSle4442Read)},
        {"NxSle4442Write", p(binding.m_pfnNxSle4442Write)},
        {"NxSle4442VerifyPSC", p(binding.m_pfnNxSle4442VerifyPSC)},
        {"NxSle4442ChangePSC", p(binding.m_pfnNxSle4442ChangePSC)},
        {"NxSle4428Read", p(binding.m_pfnNxSle4428Read)},
        {"NxSle4428Write", p(binding.m_pfnNxSle4428Write)},
        {"NxSle4428VerifyPSC", p(binding.m_pfnNxSle4428VerifyPSC)},
        {"NxSle4428ChangePSC", p(binding.m_pfnNxSle4428ChangePSC)},
    };
    // Keeps the list below complete: a bound export with no entry here makes the count differ from
    // `kBoundExportCount`.
    ASSERT_EQ(stored.size(), static_cast<size_t>(kBoundExportCount));
    // The list is in a different order from the lookups, so the check goes by name. `operator[]`
    // on an unknown name would insert a null entry and fail the comparison.
    for (const auto& [name, address] : stored) EXPECT_EQ(address, module.exports[name]) << name;
}

// Each pass rebuilds the full table and removes one name, so only that name is absent. Loading
// still succeeds because loading and binding are separate steps. The failed bind must also leave
// `OpenDevice` unusable.
TEST_F(BindingTest, AnyMissingNameFailsTheBindIncludingNamesNeverCalled) {
    for (const char* missing : {"NxOpenVelUsbDisk", "NxClose", "NxSle4428ChangePSC", "NxDmResetRom", "NxSwReset"}) {
        module.exports = FakeExportTable();
        module.exports.erase(missing);
        ASSERT_TRUE(binding.LoadLib());
        EXPECT_FALSE(binding.BindFunctions()) << missing;
        EXPECT_FALSE(binding.IsBound()) << missing;
        EXPECT_FALSE(binding.OpenDevice()) << missing;
    }
}

// The fake logs every load path and counts each `FreeModule`. Two loads with one free mean the
// second load released the first module before taking a new one.
TEST_F(BindingTest, LoadsOnlyByFullPathFromTheToolDirectoryAndNeverStacksModules) {
    ASSERT_TRUE(binding.LoadLib());
    ASSERT_TRUE(binding.LoadLib());
    ASSERT_EQ(module.loadedPaths.size(), 2u);
    // `ToolDirW` ends in a separator, so the expected path is the tool directory followed directly
    // by the library's file name.
    EXPECT_EQ(module.loadedPaths[0], dir.ToolDirW() + kOrdwenLibraryFileName);
    EXPECT_EQ(module.freeCount, 1);  // the second load released the first

    // With `loadable` false, the table-backed `LoadModule` returns null. The binding must then
    // keep no module handle.
    module.loadable = false;
    EXPECT_FALSE(binding.LoadLib());
    EXPECT_EQ(binding.m_hModule, nullptr);
}

// With only the disk open answering, the binding still gets a nonzero handle. Once the reader is
// detached, both opens fail and the handle stays 0.
TEST_F(BindingTest, OpenFallsBackToTheDiskOpenAndReportsNoReader) {
    ASSERT_TRUE(binding.LoadLib() && binding.BindFunctions());
    Reader().onlyDiskOpen = true;
    EXPECT_TRUE(binding.OpenDevice());
    EXPECT_NE(binding.m_hDevice, 0u);

    // Closing first makes the second open start from no handle.
    binding.CloseDevice();
    Reader().attached = false;
    EXPECT_FALSE(binding.OpenDevice());
    EXPECT_EQ(binding.m_hDevice, 0u);
}

// Counts the platform's explanations asked for.
class CCountingAccessHint : public ordwen::IAccessHintPort {
public:
    // Each call adds one, so the test can count how many explanations were asked for.
    void ExplainNoReader() override { ++calls; }
    int calls = 0;
};

// The installed ports are copied, the hint is added to the copy, and the original set is
// reinstalled at the end. This keeps the hint from reaching other tests.
TEST_F(BindingTest, OnlyAFailedOpenAsksThePlatformWhy) {
    CCountingAccessHint hint;
    const ordwen::ToolPorts before = ordwen::GetToolPorts();
    ordwen::ToolPorts withHint = before;
    withHint.accessHint = &hint;
    ordwen::InstallToolPorts(withHint);

    ASSERT_TRUE(binding.LoadLib() && binding.BindFunctions());
    EXPECT_TRUE(binding.OpenDevice());
    EXPECT_EQ(hint.calls, 0);
    binding.CloseDevice();
    Reader().attached = false;
    EXPECT_FALSE(binding.OpenDevice());
    EXPECT_FALSE(binding.OpenDevice());
    // Two failed opens in a row give two calls, and the successful one before them gave none.
    EXPECT_EQ(hint.calls, 2) << "every failed open asks; the port decides whether to tell";
    ordwen::InstallToolPorts(before);
}

// `scsiDown` sets bit 0 and `otherStatusBits` fills the other bits of the status byte. Bit 0 set
// with all other bits clear reads as supported. Bit 0 clear with all other bits set (0xFE) reads
// as unsupported, so only bit 0 counts.
TEST_F(BindingTest, StatusTestLooksAtBitZeroOfByte14Only) {
    ASSERT_TRUE(binding.LoadLib() && binding.BindFunctions() && binding.OpenDevice());
    Reader().scsiDown = true;
    Reader().otherStatusBits = 0x00;
    EXPECT_TRUE(binding.IsScsiDownSupported());
    Reader().scsiDown = false;
    Reader().otherStatusBits = 0xFE;
    EXPECT_FALSE(binding.IsScsiDownSupported());
}

TEST_F(BindingTest, WatchdogBitIsClearedAndOtherBitsKept) {
    ASSERT_TRUE(binding.LoadLib() && binding.BindFunctions() && binding.OpenDevice());
    // 0xA5 is 1010 0101 in binary. Clearing only bit 0 gives 1010 0100, which is 0xA4.
    Reader().watchdog = 0xA5;
    binding.DisableWatchDog();
    EXPECT_EQ(Reader().watchdog, 0xA4);
}

// `FreeLib` drops the device handle without calling close, since the fake reader counts no close
// calls.
TEST_F(BindingTest, UnloadWithAReaderOpenForgetsItWithoutClosing) {
    ASSERT_TRUE(binding.LoadLib() && binding.BindFunctions() && binding.OpenDevice());
    binding.FreeLib();
    EXPECT_EQ(binding.m_hDevice, 0u);
    EXPECT_EQ(Reader().closeCalls, 0);
    EXPECT_FALSE(binding.IsBound());
}

// A failed flash reset returns 0, keeps the handle and leaves the virtual clock at 0. A successful
// ROM reset returns nonzero, zeroes the handle and advances the clock's count by 128.
TEST_F(BindingTest, DmResetsCloseAndPauseOnlyWhenTheyWorked) {
    ASSERT_TRUE(binding.LoadLib() && binding.BindFunctions() && binding.OpenDevice());
    Reader().dmResetFlashFails = true;
    EXPECT_EQ(binding.DmResetFlashAndClose(), 0);
    EXPECT_NE(binding.m_hDevice, 0u);
    EXPECT_EQ(clock.elapsed.count(), 0);
    EXPECT_NE(binding.DmResetRomAndClose(), 0);
    EXPECT_EQ(binding.m_hDevice, 0u);
    EXPECT_EQ(clock.elapsed.count(), 128);
}

// ---- firmware image --------------------------------------------------------

#ifdef _WIN32
constexpr wchar_t kSep = L'\\';
#else
// The platform separator, used to build the paths `ResolveFwPathIn` is expected to produce.
constexpr wchar_t kSep = L'/';
#endif

// `ResolveFwPathIn` rewrites the path in place. A relative path gets either slash turned into the
// platform separator and is put behind the tool directory. A path with a colon, or on non-Windows
// one from the root, stays where it is. An empty path becomes the tool directory itself.
TEST(ResolveFwPath, RelativePathsGoBehindTheToolDirAndAbsoluteOnesStay) {
    const std::wstring toolDir = std::wstring(L"T:") + kSep + L"tool" + kSep;
    struct Case {
        std::wstring configured;
        std::wstring expected;
    };
    // The separator as a one-character string, for joining the expected parts.
    const std::wstring s(1, kSep);
    const std::vector<Case> cases = {
        {L"fw/new.bin", toolDir + L"fw" + s + L"new.bin"},
        {L"fw\\new.bin", toolDir + L"fw" + s + L"new.bin"},
        {L"C:\\fw\\reader.bin", L"C:" + s + L"fw" + s + L"reader.bin"},
        {L"fw\\odd:name.bin", L"fw" + s + L"odd:name.bin"},  // a colon anywhere means absolute
        {L"", toolDir},
#ifdef _WIN32
        {L"\\fw\\a.bin", toolDir + L"\\fw\\a.bin"},  // a leading backslash alone is not absolute
#else
        {L"/srv/fw/a.bin", L"/srv/fw/a.bin"},       // a path from the root is absolute here
#endif
    };
    for (const Case& c : cases) {
        std::wstring path = c.configured;
        ResolveFwPathIn(path, toolDir);
        // The failure message narrows the wide path character by character, which is enough for
        // these ASCII cases.
        EXPECT_EQ(path, c.expected) << std::string(c.configured.begin(), c.configured.end());
    }
}

// Loading takes the whole file when it has at least one byte, and fails on an empty or missing
// file. After a failed load, `m_pFwData` stays null.
TEST_F(BindingTest, LoadFwDataTakesAnyNonEmptyFileWhole) {
    struct Case {
        const char* name;
        size_t size;  // SIZE_MAX: no file
        bool loads;
    };
    // `SIZE_MAX` marks the case where no file is written. The file name is built from the size, so
    // that name never exists.
    const Case cases[] = {{"one byte", 1, true}, {"empty", 0, false}, {"10000", 10000, true}, {"missing", SIZE_MAX, false}};
    for (const Case& c : cases) {
        const std::string file = std::string("img-") + std::to_string(c.size);
        // `MakeImage` is deterministic, so calling it again at the comparison below yields the
        // same bytes that were written.
        if (c.size != SIZE_MAX) dir.Write(file, MakeImage(c.size));
        binding.SetFwPath((dir.Path() / file).wstring());
        EXPECT_EQ(binding.LoadFwData(), c.loads) << c.name;
        if (c.loads) {
            ASSERT_EQ(binding.m_fwSize, c.size);
            EXPECT_EQ(std::memcmp(binding.m_pFwData, MakeImage(c.size).data(), c.size), 0);
        } else {
            EXPECT_EQ(binding.m_pFwData, nullptr) << c.name;
        }
    }
    // An empty configured path also fails.
    binding.SetFwPath(L"");
    EXPECT_FALSE(binding.LoadFwData());
}

#ifndef _WIN32
TEST_F(BindingTest, LoadFwDataFindsAFileWhoseNameIsNotAscii) {
    // Two- and four-byte forms: the wide path must reach the file system as
    // the same UTF-8 bytes the file was created with.
    const auto image = MakeImage(700);
    // The narrow name holds the UTF-8 forms of the two code points the wide name uses on the next
    // line.
    dir.Write("fw-\xC3\xA9-\xF0\x9F\x98\x80.bin", image);
    binding.SetFwPath(dir.ToolDirW() + L"fw-\u00E9-\U0001F600.bin");
    ASSERT_TRUE(binding.LoadFwData());
    ASSERT_EQ(binding.m_fwSize, image.size());
    EXPECT_EQ(std::memcmp(binding.m_pFwData, image.data(), image.size()), 0);
}
#endif

// Bytes 32 to 35 are packed with byte 32 lowest. For the text "1.02", '1' is 0x31, '.' is 0x2E,
// '0' is 0x30 and '2' is 0x32, giving 0x32302E31. The fail marker renders as "FAIL".
TEST(Revision, PacksByte32LowestAndKnowsTheFailMarker) {
    uint8_t inquiry[36] = {};
    std::memcpy(inquiry + 32, "1.02", 4);
    EXPECT_EQ(PackRevision(inquiry), 0x32302E31u);
    EXPECT_EQ(RevisionText(PackRevision(inquiry)), "1.02");
    EXPECT_EQ(RevisionText(kRevisionFailMarker), "FAIL");
}

// Each step keeps the faults set before it, so the checks show which failure wins. A missing
// export (106) is reported over a detached reader (104). A load failure (105) is reported over
// both. An inquiry result other than 1 gives the fail marker with code 0.
TEST_F(BindingTest, RevisionReadAnswersFailWithTheStepThatFailed) {
    // Offset 0x10 is where the flash code's reader takes its revision, as in `MakeImage`.
    std::memcpy(Reader().flash.data() + 0x10, "3.21", 4);
    CRevisionAnswer answer = ReadRevision(binding);
    EXPECT_EQ(answer.failureCode, 0);
    EXPECT_EQ(RevisionText(answer.revision), "3.21");
    EXPECT_FALSE(binding.IsBound());  // released after the read

    Reader().inquiryResult = 2;  // only exactly 1 counts
    answer = ReadRevision(binding);
    EXPECT_EQ(answer.failureCode, 0);
    EXPECT_EQ(answer.revision, kRevisionFailMarker);

    Reader().attached = false;
    answer = ReadRevision(binding);
    EXPECT_EQ(answer.failureCode, 104);
    EXPECT_EQ(answer.revision, kRevisionFailMarker);

    module.exports.erase("NxClose");
    EXPECT_EQ(ReadRevision(binding).failureCode, 106);
    module.loadable = false;
    EXPECT_EQ(ReadRevision(binding).failureCode, 105);
}

// ---- driver installer ------------------------------------------------------

TEST(DriverInstaller, CommandLineQuotesBothPathsAndNamesTheFlavourFolder) {
    // The hardware ID the installer is given when no other ID is passed.
    EXPECT_EQ(FormatHardwareId(), L"USB\\VID_3A7C&PID_0105");
    const std::wstring dir = L"C:\\Program Files\\TARVOLIN\\";
#ifdef _WIN32
    // The strings are matched character for character, including the space before the quote that
    // closes the `.inf` path.
    EXPECT_EQ(BuildInstallerCommandLine(dir, false, FormatHardwareId()),
              L"\"C:\\Program Files\\TARVOLIN\\32bitrelease\\instdrv.exe\" update "
              L"\"C:\\Program Files\\TARVOLIN\\32bitrelease\\velmira.inf \" USB\\VID_3A7C&PID_0105");
    EXPECT_EQ(BuildInstallerCommandLine(dir, true, L"HW"),
              L"\"C:\\Program Files\\TARVOLIN\\64bitrelease\\instdrv.exe\" update "
              L"\"C:\\Program Files\\TARVOLIN\\64bitrelease\\velmira.inf \" HW");
#else
    // A tool directory containing a space shows that both paths are quoted. On this platform the
    // flavour folder is joined with forward slashes.
    EXPECT_EQ(BuildInstallerCommandLine(L"/opt/my tool/", false, L"HW"),
              L"\"/opt/my tool/32bitrelease/instdrv.exe\" update \"/opt/my tool/32bitrelease/velmira.inf \" HW");
    EXPECT_EQ(BuildInstallerCommandLine(L"/opt/my tool/", true, L"HW"),
              L"\"/opt/my tool/64bitrelease/instdrv.exe\" update \"/opt/my tool/64bitrelease/velmira.inf \" HW");
#endif
}

TEST_F(BindingTest, InstallerFlavourIs64BitOnlyWhenTheWow64FlagIsExactlyOne) {
    const std::pair<ordwen::Wow64Answer, const wchar_t*> cases[] = {
        {ordwen::Wow64Answer::FlagOne, L"64bitrelease"},
        {ordwen::Wow64Answer::FlagOther, L"32bitrelease"},
        {ordwen::Wow64Answer::Missing, L"32bitrelease"},
    };
    // The recorded command lines are cleared for each answer, so exactly one installer run belongs
    // to it.
    for (const auto& [answer, folder] : cases) {
        process.commandLines.clear();
        process.wow64 = answer;
        InstallDriver();
        ASSERT_EQ(process.commandLines.size(), 1u);
        const std::wstring& line = process.commandLines[0];
        // `rfind` at position 0 is a starts-with test: the line must begin with a quote, the tool
        // directory and the flavour folder.
        EXPECT_EQ(line.rfind(L"\"" + dir.ToolDirW() + folder, 0), 0u);
        EXPECT_NE(line.find(std::wstring(folder) + (kSep == L'/' ? L"/velmira.inf \" " : L"\\velmira.inf \" ")),
                  std::wstring::npos);
    }
}

// Matching is on the substring "-s" anywhere in the line. "-silent" matches, and so does the
// quoted path through its "fw-setup" folder. "-S" and "/s" do not match.
TEST(CommandLine, SilentSwitchIsTheCaseSensitiveSubstringAnywhere) {
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"TARVOLIN.exe -s", true},
        {L"\"C:\\fw-setup\\TARVOLIN.exe\"", true},
        {L"TARVOLIN.exe -silent", true},
        {L"TARVOLIN.exe -S", false},
        {L"TARVOLIN.exe", false},
        {L"TARVOLIN.exe /s", false},
    };
    for (const auto& [line, silent] : cases) EXPECT_EQ(IsSilentCommandLine(line), silent);
}

}  // namespace
