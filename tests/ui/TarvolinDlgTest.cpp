// The main dialog on the headless port with its real worker thread: what the
// operator sees for each operation and outcome, the busy state, the file
// picker, closing, and the application's dialog path.
#include <gtest/gtest.h>

#include <algorithm>

#include "InteractiveFixture.h"
#include "app/TarvolinApp.h"
#include "firmware/FirmwareImage.h"
#include "flash/FlowMessages.h"

namespace {

constexpr uint32_t kSysCommandClose = 0xF060;

// A path with the separators of the system the tool runs on.
std::wstring Native(std::wstring path) {
#ifdef _WIN32
    constexpr wchar_t kSeparator = L'\\';
#else
    constexpr wchar_t kSeparator = L'/';
#endif
    // Both separators are mapped, so on Linux C:\img\b.bin becomes C:/img/b.bin.
    std::replace_if(path.begin(), path.end(), [](wchar_t c) { return c == L'/' || c == L'\\'; }, kSeparator);
    return path;
}

class TarvolinDlgTest : public CInteractiveFixture {
protected:
    // Closes a dialog a failed test left open, so the base fixture never tears down with the
    // dialog still running.
    void TearDown() override {
        if (window && !window->destroyed) Close();
        CInteractiveFixture::TearDown();
    }

    void WriteConfig(const std::string& text) { WriteFileText(toolDir / "config.ini", text); }
    // The config must be loaded first, because the dialog shows the path found in g_pIniFile when
    // it opens.
    void Open() {
        LoadConfig();
        dialog = std::make_unique<CTARVOLINDlg>();
        g_pMainDlg = dialog.get();
        window = &ui.Open(*dialog);
    }
    bool Enabled(int id) { return window->controls[id].enabled; }
    bool StartButtonsEnabled() { return Enabled(IDC_DOWNLOAD) && Enabled(IDC_GET_REVISION); }
    std::wstring Text(int id) { return window->controls[id].text; }
    std::string StoredPath() { return g_pIniFile->GetString(kConfigSection, kConfigKeyFwPath, "<none>"); }

    // Presses a start button and handles the worker's messages until the
    // buttons are enabled again; every message in between must find them
    // disabled.
    void RunOperation(int button) {
        ASSERT_TRUE(StartButtonsEnabled());
        ui.Click(*window, button);
        bool disabledThroughout = true;
        // Each time the predicate is checked, both buttons must be disabled. Enabling just one of
        // them too early also fails the test.
        const bool back = ui.PumpUntil(
            *window,
            [&] {
                if (StartButtonsEnabled()) return true;
                disabledThroughout = disabledThroughout && !Enabled(IDC_DOWNLOAD) && !Enabled(IDC_GET_REVISION);
                return false;
            },
            kGenerousWait);
        ASSERT_TRUE(back) << "the operation never ended";
        EXPECT_TRUE(disabledThroughout);
        // The progress bar is cleared by a message the dialog posts to itself
        // after the box; a revision read leaves the bar alone.
        if (button == IDC_DOWNLOAD) {
            // Waits until the last recorded progress value is 0.
            EXPECT_TRUE(ui.PumpUntil(
                *window, [&] { return !window->progressHistory.empty() && window->progressHistory.back() == 0; },
                kGenerousWait));
        }
    }
    void Close() {
        // Sends the Cancel click that the dialog's close path handles, then pumps until the window
        // is destroyed.
        ui.Send(*window, ui::kWmCommand, ui::CommandParam(ui::kIdCancel, ui::kBnClicked));
        EXPECT_TRUE(ui.PumpUntil(*window, [this] { return window->destroyed; }, kGenerousWait));
    }
    size_t ThreadPostsOf(uint32_t message) {
        // The count covers every post made to the worker thread so far, so callers subtract a
        // baseline.
        const auto posts = ui.ThreadPosts();
        return static_cast<size_t>(
            std::count_if(posts.begin(), posts.end(), [&](const ui::CMessage& m) { return m.message == message; }));
    }

    std::unique_ptr<CTARVOLINDlg> dialog;
    ui::CHeadlessWindow* window = nullptr;
};

TEST_F(TarvolinDlgTest, OpeningShowsTheResolvedPathAndClosingStoresIt) {
    struct Case {
        const char* name;
        const char* config;  // nullptr: no config.ini
        std::wstring shown;
    };
    const Case cases[] = {
        {"relative path", "[TARVOLIN Config]\r\nFW Path=fw/a.bin\r\n", GetModuleDirW() + Native(L"fw/a.bin")},
        {"no file", nullptr, L""},
        {"path with a drive", "[TARVOLIN Config]\r\nFW Path=C:\\img\\b.bin\r\n", Native(L"C:\\img\\b.bin")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file and the global object are both reset, so each case loads from nothing.
        std::filesystem::remove(toolDir / "config.ini");
        if (c.config) WriteConfig(c.config);
        delete g_pIniFile;
        g_pIniFile = nullptr;
        Open();
        EXPECT_EQ(Text(IDC_FW_PATH), c.shown);
        // Erase and keep-vendor-info start disabled; only the start buttons and the picker are
        // live.
        EXPECT_FALSE(Enabled(IDC_ERASE));
        EXPECT_FALSE(Enabled(IDC_KEEP_VENDOR_INFO));
        EXPECT_TRUE(StartButtonsEnabled());
        EXPECT_EQ(window->controls[IDC_KEEP_VENDOR_INFO].check, 0);
        ASSERT_EQ(window->systemMenu.size(), 1u);
        EXPECT_EQ(window->systemMenu[0].first, static_cast<uint32_t>(IDM_ABOUTBOX));
        EXPECT_EQ(window->systemMenu[0].second, L"&About TARVOLIN...");
        EXPECT_NE(window->icon, nullptr);
        // The binding and the worker exist only while the dialog is open; both are cleared by
        // closing.
        EXPECT_NE(g_pLibBinding, nullptr);
        EXPECT_NE(g_pDownFwThread, nullptr);
        Close();
        // Closing stores the path as shown, so a relative path comes back resolved against the
        // tool's folder.
        EXPECT_EQ(StoredPath(), WideToAnsi(c.shown));
        EXPECT_EQ(g_pLibBinding, nullptr);
        EXPECT_EQ(g_pDownFwThread, nullptr);
        // The worker thread must actually exit, not just be released.
        EXPECT_TRUE(ui.JoinThreads(kGenerousWait));
    }
}

TEST_F(TarvolinDlgTest, GetCurrentRevisionShowsTheRevisionWithTheTime) {
    struct Case {
        const char* name;
        const char* reader;  // "" for none
        const char* fault;
        std::wstring revisionLine;
        std::vector<std::wstring> boxes;
    };
    // A failure shows FAIL in place of the revision. Only the missing reader also raises a box; a
    // failed INQUIRY does not.
    const Case cases[] = {
        {"reader", "--route scsi --revision 1.00", "", L"1.00    (Time 09: 05: 07)", {}},
        {"no reader", "", "", L"FAIL    (Time 09: 05: 07)", {L"Detect Device Fail!"}},
        {"INQUIRY fails", "--route scsi", "sense 1", L"FAIL    (Time 09: 05: 07)", {}},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshWorld(c.reader, c.fault);
        window->boxes.clear();
        // Clearing the line makes the pump below wait for this case's result, not the one before.
        window->controls[IDC_REVISION_INFO].text.clear();
        RunOperation(IDC_GET_REVISION);
        // The box, when there is one, comes first; the revision line follows.
        ASSERT_TRUE(ui.PumpUntil(*window, [&] { return !Text(IDC_REVISION_INFO).empty(); }, kGenerousWait));
        EXPECT_EQ(Text(IDC_REVISION_INFO), c.revisionLine);
        std::vector<std::wstring> texts;
        for (const auto& box : window->boxes) {
            texts.push_back(box.text);
            EXPECT_EQ(box.icon, ui::MessageBoxIcon::Error);
            EXPECT_EQ(box.caption, L"TARVOLIN");
        }
        EXPECT_EQ(texts, c.boxes);
        EXPECT_TRUE(StartButtonsEnabled());
    }
    Close();
    EXPECT_TRUE(LibraryUnloaded());
}

TEST_F(TarvolinDlgTest, DownloadShowsItsOutcomeAndReturnsToIdle) {
    struct Case {
        const char* name;
        const char* reader;  // "" for none
        const char* fault;
        bool imageExists;
        std::wstring text;
        ui::MessageBoxIcon icon;
    };
    const Case cases[] = {
        {"SCSI route", "--route scsi --revision 1.00", "", true, L"Download Firmware Succeed.",
         ui::MessageBoxIcon::None},
        {"Dm route", "--route dm --revision 1.00", "", true, L"Download Firmware(revision:2.05) Succeed.",
         ui::MessageBoxIcon::None},
        {"no reader", "", "", true, L"Detect Device Fail!", ui::MessageBoxIcon::Error},
        {"no image", "--route scsi", "", false, L"Load FW Data Fail!", ui::MessageBoxIcon::Error},
        {"write fails", "--route scsi", "fail-write-always", true, L"Update Flash Fail!", ui::MessageBoxIcon::Error},
        {"restart fails", "--route dm", "fail-reset", true, L"Reset Device Fail!", ui::MessageBoxIcon::Error},
        {"wrong product ID", "--route dm", "pid 0x0777", true, L"Get 0105 PID Fail!", ui::MessageBoxIcon::Error},
    };
    // One image for all cases; the Dm success text reports its revision 2.05, not the reader's
    // 1.00.
    const auto image = MakeImage(20000, "2.05");
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int index = FreshWorld(c.reader, c.fault);
        // The missing file drives the "Load FW Data Fail!" case.
        ui.pickAnswer = c.imageExists ? WriteImage(image).wstring() : (root.Path() / "missing.bin").wstring();
        ui.Click(*window, IDC_BROWSE);
        window->boxes.clear();
        window->progressHistory.clear();
        // A baseline, since posts pile up across the cases.
        const size_t releasesBefore = ThreadPostsOf(WM_RELEASE_DEVICE);
        size_t releasesWhileShown = 0;
        int progressWhileShown = -1;
        // Records the release count and the bar at the moment the box appears, then answers OK.
        window->onMessageBox = [&](const ui::CHeadlessWindow::Box&) {
            releasesWhileShown = ThreadPostsOf(WM_RELEASE_DEVICE) - releasesBefore;
            progressWhileShown = window->controls[IDC_PROGRESS].progress;
            return ui::kIdOk;
        };
        RunOperation(IDC_DOWNLOAD);
        window->onMessageBox = nullptr;

        ASSERT_EQ(window->boxes.size(), 1u);
        EXPECT_EQ(window->boxes[0].text, c.text);
        EXPECT_EQ(window->boxes[0].icon, c.icon);
        EXPECT_EQ(window->boxes[0].caption, L"TARVOLIN");
        // A result is answered with the release before its box; the Dm
        // route's success box comes before the release.
        const bool dmDone = c.text.find(L"revision:") != std::wstring::npos;
        EXPECT_EQ(releasesWhileShown, dmDone ? 0u : 1u);
        EXPECT_EQ(ThreadPostsOf(WM_RELEASE_DEVICE) - releasesBefore, 1u);
        // The bar showed the last progress during the box and 0 after it.
        ASSERT_FALSE(window->progressHistory.empty());
        EXPECT_EQ(window->progressHistory.back(), 0);
        if (c.icon == ui::MessageBoxIcon::None) {
            EXPECT_EQ(progressWhileShown, 100);
        }
        // The check box is disabled and clear, so the erase keeps nothing.
        EXPECT_EQ(g_pLibBinding->m_eraseFlag, 1);
        if (c.icon == ui::MessageBoxIcon::None) {
            const auto flash = world.Dump(index);
            // The image must match the start of the reader's flash; the dump may be longer.
            EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
        }
    }
    Close();
    EXPECT_TRUE(LibraryUnloaded());
}

TEST_F(TarvolinDlgTest, ClosingDuringAWaitKeepsTheDialogUntilTheWorkerHasEnded) {
    const int index = AddReader("--route scsi");
    // With this fault the download never returns, so the worker stays busy.
    Fault(index, "never-return");
    WriteConfig("[TARVOLIN Config]\r\nFW Path=" + WideToAnsi(WriteImage(MakeImage(4096)).wstring()) + "\r\n");
    Open();
    const std::wstring path = Text(IDC_FW_PATH);
    ui.Click(*window, IDC_DOWNLOAD);
    // Progress of at least 10 shows the download has started.
    ASSERT_TRUE(ui.PumpUntil(*window, [&] { return window->controls[IDC_PROGRESS].progress >= 10; }, kGenerousWait));
    constexpr auto kSeveralAttempts = std::chrono::milliseconds(3 * 2048);
    // Waits until the fixture clock has passed this span, so the close arrives while the worker is
    // still waiting.
    ASSERT_TRUE(WaitFor([&] { return clock.Elapsed() > kSeveralAttempts; }));

    // Two close requests before the worker has answered: one quit request.
    ui.Send(*window, ui::kWmCommand, ui::CommandParam(ui::kIdCancel, ui::kBnClicked));
    ui.Send(*window, ui::kWmCommand, ui::CommandParam(ui::kIdCancel, ui::kBnClicked));
    // The dialog stays open and keeps its binding until the worker has ended.
    EXPECT_FALSE(window->destroyed);
    EXPECT_NE(g_pLibBinding, nullptr);
    ASSERT_TRUE(ui.PumpUntil(*window, [this] { return window->destroyed; }, kGenerousWait));
    EXPECT_EQ(ThreadPostsOf(ui::kWmQuit), 1u);
    EXPECT_EQ(window->endResult, ui::kIdCancel);
    // The abandoned download shows no box.
    EXPECT_TRUE(window->boxes.empty());
    EXPECT_TRUE(ui.JoinThreads(kGenerousWait));
    EXPECT_TRUE(LibraryUnloaded());
    EXPECT_EQ(g_pLibBinding, nullptr);
    // The path is still stored on this delayed close.
    EXPECT_EQ(StoredPath(), WideToAnsi(path));
}

TEST_F(TarvolinDlgTest, EnterDoesNothing) {
    Open();
    // Enter arrives as an OK click. It must neither end the dialog nor post anything to the
    // worker.
    ui.Send(*window, ui::kWmCommand, ui::CommandParam(ui::kIdOk, ui::kBnClicked));
    EXPECT_FALSE(window->endResult.has_value());
    EXPECT_FALSE(window->destroyed);
    EXPECT_TRUE(ui.ThreadPosts().empty());
    EXPECT_NE(g_pLibBinding, nullptr);
}

TEST_F(TarvolinDlgTest, WithoutAWorkerNothingCanStartAndClosingIsImmediate) {
    // The worker thread cannot start, so the dialog must open without one.
    ui.failThreadStart = true;
    Open();
    EXPECT_EQ(g_pDownFwThread, nullptr);
    EXPECT_FALSE(Enabled(IDC_DOWNLOAD));
    EXPECT_FALSE(Enabled(IDC_GET_REVISION));
    // The picker still works without a worker.
    EXPECT_TRUE(Enabled(IDC_BROWSE));
    Close();
    EXPECT_TRUE(window->destroyed);
    EXPECT_EQ(g_pLibBinding, nullptr);
}

TEST_F(TarvolinDlgTest, FilePickerReplacesThePathOnlyWhenConfirmed) {
    WriteConfig("[TARVOLIN Config]\r\nFW Path=C:\\old.bin\r\n");
    Open();
    // With no answer the picker acts as cancelled, and the path is kept.
    ui.pickAnswer.reset();
    ui.Click(*window, IDC_BROWSE);
    EXPECT_EQ(Text(IDC_FW_PATH), Native(L"C:\\old.bin"));
    ASSERT_EQ(ui.pickRequests.size(), 1u);
    EXPECT_EQ(ui.pickRequests[0].defaultExtension, L"bin");
    EXPECT_EQ(ui.pickRequests[0].filter, L"Binary Files (*.bin)|*.bin|All Files (*.*)|*.*||");
    EXPECT_EQ(ui.pickRequests[0].flags, 0x0804u);

    // The picked path is used as it is, not resolved.
    ui.pickAnswer = L"D:/images/new.bin";
    ui.Click(*window, IDC_BROWSE);
    EXPECT_EQ(Text(IDC_FW_PATH), L"D:/images/new.bin");
    Close();
    EXPECT_EQ(StoredPath(), "D:/images/new.bin");
}

TEST_F(TarvolinDlgTest, SystemMenuPaintAndDragIcon) {
    Open();
    intptr_t result = 0;
    // The About item, with the low bits the system may set.
    EXPECT_TRUE(dialog->HandleMessage(ui::kWmSysCommand, IDM_ABOUTBOX | 0x3, 0, result));
    EXPECT_EQ(ui.modalTemplates, std::vector<int>{IDD_ABOUTBOX});
    EXPECT_FALSE(dialog->HandleMessage(ui::kWmSysCommand, kSysCommandClose, 0, result));

    // Paint is handled only while minimised, where the dialog draws its icon itself.
    EXPECT_FALSE(dialog->HandleMessage(ui::kWmPaint, 0, 0, result));
    window->minimised = true;
    EXPECT_TRUE(dialog->HandleMessage(ui::kWmPaint, 0, 0, result));
    EXPECT_EQ(window->paintedIcons, std::vector<ui::IconHandle>{window->icon});
    // The drag icon is the dialog's own icon handle.
    EXPECT_TRUE(dialog->HandleMessage(ui::kWmQueryDragIcon, 0, 0, result));
    EXPECT_EQ(result, reinterpret_cast<intptr_t>(window->icon));
}

TEST_F(TarvolinDlgTest, ApplicationRunsTheDialogAndWritesTheConfiguration) {
    WriteConfig("[TARVOLIN Config]\r\nFW Path=fw/a.bin\r\n");
    CTARVOLINDlg* seen = nullptr;
    // While the dialog runs modally, the hook records the registered main dialog and then closes
    // it.
    ui.onModal = [&](ui::CHeadlessWindow& modal) {
        seen = g_pMainDlg;
        ui.Send(modal, ui::kWmCommand, ui::CommandParam(ui::kIdCancel, ui::kBnClicked));
    };
    CTARVOLINApp app;
    EXPECT_FALSE(app.InitInstance());
    EXPECT_NE(seen, nullptr);
    // The global is cleared once the dialog has returned.
    EXPECT_EQ(g_pMainDlg, nullptr);
    EXPECT_EQ(ui.settingsRoots, std::vector<std::wstring>{L"Brenmoor"});
    EXPECT_EQ(ui.modalTemplates, std::vector<int>{IDD_TARVOLIN_DIALOG});
    // Exit saves and releases the config; the stored FW Path is the resolved absolute form of
    // fw/a.bin.
    app.ExitInstance();
    EXPECT_EQ(g_pIniFile, nullptr);
    const std::string stored = ReadFileText(toolDir / "config.ini");
    EXPECT_NE(stored.find("FW Path=" + WideToAnsi(GetModuleDirW() + Native(L"fw/a.bin"))), std::string::npos) << stored;
}

}  // namespace
