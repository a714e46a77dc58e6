// Silent production mode on the scripted reader: the stored "Error Code" for
// each way a run can end, and the image really written on both routes.
#include <gtest/gtest.h>

#include <cstring>

#include "ToolFixture.h"
#include "config/ToolConfig.h"
#include "flash/UnattendedUpdate.h"
#include "flash/UpdateLock.h"
#include "silent/SilentMode.h"

namespace {

// Adds to ToolFixture the silent-mode steps that every test here repeats, plus a check on what
// ended up in the fake flash.
class SilentModeTest : public ToolFixture {
protected:
    // g_pIniFile is global and RunWithPath leaves it loaded, so it is deleted here so that no
    // later test reads this test's configuration.
    void TearDown() override {
        delete g_pIniFile;
        g_pIniFile = nullptr;
    }
    // Writes config.ini with the given FW Path, loads it and runs silent mode.
    std::string RunWithPath(const char* fwPath) {
        // The section name must match the one read back below, since both "FW Path" and "Error
        // Code" live in "[TARVOLIN Config]".
        dir.WriteText("config.ini", std::string("[TARVOLIN Config]\r\nFW Path=") + fwPath + "\r\n");
        // Deleting the old object first makes LoadConfig read the file just written; the case
        // loops call this helper many times in one test.
        delete g_pIniFile;
        g_pIniFile = nullptr;
        LoadConfig();
        RunSilentMode();
        // Whatever way silent mode ends, it must leave no library binding behind.
        EXPECT_EQ(g_pLibBinding, nullptr);
        return g_pIniFile->GetString("TARVOLIN Config", "Error Code", "<none>");
    }
    // Only the first image.size() bytes of the fake flash are compared; anything past the image is
    // not checked.
    bool FlashHolds(const std::vector<uint8_t>& image) const {
        return std::memcmp(Reader().flash.data(), image.data(), image.size()) == 0;
    }
};

// Default reader state takes the SCSI route: the image is sent as four writes, the reader ends
// outside ROM and is restarted into flash once.
TEST_F(SilentModeTest, ScsiReaderIsReallyWritten) {
    const auto image = MakeImage(12345, "1.02");
    dir.Write("fw/new.bin", image);
    EXPECT_EQ(RunWithPath("fw/new.bin"), "0");
    EXPECT_TRUE(FlashHolds(image));
    EXPECT_EQ(Reader().writeOffsets.size(), 4u);
    EXPECT_FALSE(Reader().inRom);
    EXPECT_EQ(Reader().Count("Rst2FlashCode1"), 1);
}

// Clearing scsiDown selects the Dm route, which must write the image, produce three verify frames
// and restart into flash once.
TEST_F(SilentModeTest, DmReaderIsWrittenAndVerified) {
    Reader().scsiDown = false;
    const auto image = MakeImage(9000);
    dir.Write("img.bin", image);
    EXPECT_EQ(RunWithPath("img.bin"), "0");
    EXPECT_TRUE(FlashHolds(image));
    EXPECT_EQ(Reader().dmVerifyFrames.size(), 3u);
    EXPECT_EQ(Reader().Count("DmResetFlash"), 1);
}

TEST_F(SilentModeTest, ReaderAlreadyInDownloadModeIsNotRestartedFirst) {
    Reader().scsiDown = false;
    Reader().inRom = true;
    const auto image = MakeImage(4000);
    dir.Write("img.bin", image);
    EXPECT_EQ(RunWithPath("img.bin"), "0");
    EXPECT_EQ(Reader().Count("ResetRom"), 0);
    EXPECT_TRUE(FlashHolds(image));
}

// Each case changes the fake reader or module before the run and names the "Error Code" that
// silent mode must store.
TEST_F(SilentModeTest, EachFailureStoresItsCode) {
    struct Case {
        const char* name;
        const char* path;
        void (*script)(CFakeReader&, CFakeModulePort&);
        const char* code;
    };
    // "library missing, no path" gives 105 rather than 103, so the library is checked before the
    // path. Codes 107 come from the two restart failures on the SCSI route and 110 from erase,
    // write and verify failures; a failed Dm restart into flash also gives 110.
    const Case cases[] = {
        {"library missing", "img.bin", [](CFakeReader&, CFakeModulePort& m) { m.loadable = false; }, "105"},
        {"library missing, no path", "", [](CFakeReader&, CFakeModulePort& m) { m.loadable = false; }, "105"},
        {"a name missing", "img.bin", [](CFakeReader&, CFakeModulePort& m) { m.exports.erase("NxDmVerifyFlash"); }, "106"},
        {"empty path", "", [](CFakeReader&, CFakeModulePort&) {}, "103"},
        {"image missing", "nothing.bin", [](CFakeReader&, CFakeModulePort&) {}, "103"},
        {"no reader", "img.bin", [](CFakeReader& r, CFakeModulePort&) { r.attached = false; }, "104"},
        {"restart fails", "img.bin", [](CFakeReader& r, CFakeModulePort&) { r.resetRomFails = true; }, "107"},
        {"Dm verify fails", "img.bin", [](CFakeReader& r, CFakeModulePort&) { r.scsiDown = false; r.verifiesFailing = 1; }, "110"},
        {"Dm erase fails", "img.bin", [](CFakeReader& r, CFakeModulePort&) { r.scsiDown = false; r.eraseFails = true; }, "110"},
        {"SCSI erase fails", "img.bin", [](CFakeReader& r, CFakeModulePort&) { r.eraseFails = true; }, "110"},
        {"SCSI chunk fails", "img.bin", [](CFakeReader& r, CFakeModulePort&) { r.writesFailing = 100; }, "110"},
        {"SCSI restart into flash fails", "img.bin", [](CFakeReader& r, CFakeModulePort&) { r.resetFlashFails = true; }, "107"},
        {"Dm restart into flash fails", "img.bin",
         [](CFakeReader& r, CFakeModulePort&) { r.scsiDown = false; r.dmResetFlashFails = true; }, "110"},
    };
    // Each case's script mutates the shared fakes, so the reader, the export table and the
    // loadable flag are all restored before the next case.
    for (const Case& c : cases) {
        ResetReader();
        module.exports = FakeExportTable();
        module.loadable = true;
        dir.Write("img.bin", MakeImage(5000));
        c.script(Reader(), module);
        EXPECT_EQ(RunWithPath(c.path), c.code) << c.name;
        // The reader must be opened exactly when the code is not 105, 106 or 103, because those
        // three failures come from setup that ends before any reader request.
        EXPECT_EQ(Reader().openCalls > 0, std::string(c.code) != "105" && std::string(c.code) != "106" &&
                                              std::string(c.code) != "103")
            << c.name << ": the reader is touched only after library, functions and image";
    }
}

// On the Dm route, a failed erase ends with no DmResetRom, a failed verify pass ends with one, and
// neither case reaches DmResetFlash.
TEST_F(SilentModeTest, DmUpdateRestartsIntoRomOnlyAfterAFailedPass) {
    struct Case {
        const char* name;
        void (*script)(CFakeReader&);
        int dmResetRoms;
    };
    const Case cases[] = {
        {"erase fails", [](CFakeReader& r) { r.eraseFails = true; }, 0},
        {"verify pass fails", [](CFakeReader& r) { r.verifiesFailing = 1; }, 1},
    };
    for (const Case& c : cases) {
        ResetReader();
        Reader().scsiDown = false;
        c.script(Reader());
        dir.Write("img.bin", MakeImage(5000));
        EXPECT_EQ(RunWithPath("img.bin"), "110") << c.name;
        EXPECT_EQ(Reader().Count("DmResetRom"), c.dmResetRoms) << c.name;
        EXPECT_EQ(Reader().Count("DmResetFlash"), 0) << c.name;
    }
}

// 0x10001 bytes is 65537, one byte more than 0x10000; the run ends with 110 before any ResetRom
// and before any erase is sent.
TEST_F(SilentModeTest, ImageTooLargeForTheScsiRouteIsRefusedBeforeAnyRestart) {
    dir.Write("big.bin", MakeImage(0x10001));
    EXPECT_EQ(RunWithPath("big.bin"), "110");
    EXPECT_EQ(Reader().Count("ResetRom"), 0);
    EXPECT_TRUE(Reader().eraseFlags.empty());
}

// With opens failing after the restart for the whole run, the 2048 ms polls must stop after
// kSilentRomWaitAttempts and store 107.
TEST_F(SilentModeTest, ReaderThatNeverReturnsEndsWith107AfterABoundedWait) {
    Reader().opensFailingAfterRestart = -1;
    dir.Write("img.bin", MakeImage(100));
    EXPECT_EQ(RunWithPath("img.bin"), "107");
    size_t polls = 0;
    // Only sleeps of exactly 2048 ms count as polls, so other pauses on the virtual clock are left
    // out.
    for (auto s : clock.sleeps) polls += s.count() == 2048;
    EXPECT_EQ(polls, static_cast<size_t>(kSilentRomWaitAttempts));
    // Installer on the 6th failed attempt and every 5th after it.
    EXPECT_EQ(process.commandLines.size(), static_cast<size_t>((kSilentRomWaitAttempts - 1) / 5));
}

// Another process updating the reader keeps this run waiting, but not for
// ever: a code silent mode knows is stored and the reader is never asked.
TEST_F(SilentModeTest, UpdateLockThatStaysTakenOrCannotBeMadeGives104WithoutTouchingTheReader) {
    // Busy must wait the full kSilentUpdateLockWait on the virtual clock, while Failed must return
    // at once with nothing waited.
    struct Case {
        const char* name;
        ordwen::LockAttempt answer;
        std::chrono::milliseconds waited;
    };
    const Case cases[] = {{"busy", ordwen::LockAttempt::Busy, kSilentUpdateLockWait},
                          {"cannot be made", ordwen::LockAttempt::Failed, std::chrono::milliseconds(0)}};
    dir.Write("img.bin", MakeImage(100));
    for (const Case& c : cases) {
        lock.answer = c.answer;
        // The elapsed time is reset for each case so it measures only that case's wait.
        clock.elapsed = std::chrono::milliseconds(0);
        EXPECT_EQ(RunWithPath("img.bin"), "104") << c.name;
        EXPECT_EQ(clock.elapsed, c.waited) << c.name;
        EXPECT_EQ(Reader().openCalls, 0) << c.name;
    }
}

// The lock callbacks record how many reader requests existed when the lock was taken and when it
// was released, which brackets the whole update.
TEST_F(SilentModeTest, UpdateLockIsHeldWhileTheReaderIsUpdatedAndReleasedAfter) {
    const auto image = MakeImage(5000);
    dir.Write("img.bin", image);
    // Starting from SIZE_MAX makes the check below fail if the lock is never taken at all.
    size_t callsAtTake = SIZE_MAX;
    size_t callsAtRelease = 0;
    lock.onTake = [&] { callsAtTake = Reader().calls.size(); };
    lock.onRelease = [&] { callsAtRelease = Reader().calls.size(); };
    EXPECT_EQ(RunWithPath("img.bin"), "0");
    // Every request to the reader came while the lock was held.
    EXPECT_EQ(callsAtTake, 0u);
    EXPECT_EQ(callsAtRelease, Reader().calls.size());
    EXPECT_GT(callsAtRelease, 0u);
    EXPECT_FALSE(lock.held);
    // Exactly one lock name is expected, so the run must take kUpdateLockName once and no other
    // lock.
    EXPECT_EQ(lock.names, std::vector<std::string>{kUpdateLockName});
}

// The fake installer clears opensStillFailing when it runs, so the first installer run brings the
// reader back and the Dm update can finish.
TEST_F(SilentModeTest, InstallerThatBringsTheReaderBackLetsTheUpdateFinish) {
    Reader().scsiDown = false;
    Reader().opensFailingAfterRestart = -1;
    process.onRun = [](const std::wstring&) { Reader().opensStillFailing = 0; };
    const auto image = MakeImage(3000);
    dir.Write("img.bin", image);
    EXPECT_EQ(RunWithPath("img.bin"), "0");
    EXPECT_EQ(process.commandLines.size(), 1u);
    EXPECT_TRUE(FlashHolds(image));
}

// The second RunSilentMode reuses the configuration still loaded from the first run: it overwrites
// the stored 104 with 0 and leaves FW Path unchanged.
TEST_F(SilentModeTest, SecondRunReplacesTheCodeAndKeepsThePath) {
    dir.Write("img.bin", MakeImage(100));
    Reader().attached = false;
    EXPECT_EQ(RunWithPath("img.bin"), "104");
    Reader().attached = true;
    RunSilentMode();
    EXPECT_EQ(g_pIniFile->GetString("TARVOLIN Config", "Error Code", ""), "0");
    EXPECT_EQ(g_pIniFile->GetString("TARVOLIN Config", "FW Path", ""), "img.bin");
}

}  // namespace
