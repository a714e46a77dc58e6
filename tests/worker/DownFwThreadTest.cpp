// The worker thread on its own thread: what it posts to the dialog's window
// for each flow, for each failure, for a revision read and when it is asked
// to quit in the middle of a wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "DeviceTypes.h"
#include "InteractiveFixture.h"
#include "firmware/FirmwareImage.h"
#include "flash/FlowMessages.h"

namespace {

bool IsFinal(uint32_t message) {
    return message == WM_WORKER_RESULT || message == WM_DM_DOWNLOAD_DONE || message == WM_REVISION_RESULT;
}

class DownFwThreadTest : public CInteractiveFixture {
protected:
    void SetUp() override {
        CInteractiveFixture::SetUp();
        g_pLibBinding = new CLibBinding;
        dialog = std::make_unique<CTARVOLINDlg>();
        window = &ui.Attach(*dialog);
        g_pMainDlg = dialog.get();
        worker = BeginThread(CDownFwThread::classCDownFwThread);
        ASSERT_NE(worker, nullptr);
        workerId = worker->m_nThreadID;
    }
    void TearDown() override {
        if (!exited) Quit();
        CInteractiveFixture::TearDown();
    }

    void Post(uint32_t message) { ASSERT_TRUE(ui.PostToThread(workerId, message, 0, 0)); }
    // Takes what the worker posted to the window up to and including the
    // first message that `last` accepts.
    std::vector<ui::CMessage> TakeUntil(bool (*last)(uint32_t)) {
        std::vector<ui::CMessage> taken;
        ui::CMessage message;
        while (window->Queue().Take(message, kGenerousWait)) {
            taken.push_back(message);
            if (last(message.message)) return taken;
        }
        ADD_FAILURE() << "the worker stopped posting";
        return taken;
    }
    // Runs a flow to its final message and checks that nothing but progress
    // came before it and that no second final message follows up to the
    // worker's exit.
    ui::CMessage RunFlow(uint32_t start, std::vector<int>* progress = nullptr) {
        Post(start);
        const std::vector<ui::CMessage> taken = TakeUntil(IsFinal);
        for (size_t i = 0; i + 1 < taken.size(); ++i) {
            EXPECT_EQ(taken[i].message, WM_WORKER_PROGRESS) << "message " << i;
            if (progress) progress->push_back(static_cast<int>(taken[i].wParam));
        }
        const ui::CMessage final = taken.empty() ? ui::CMessage{} : taken.back();
        if (final.message == WM_WORKER_RESULT || final.message == WM_DM_DOWNLOAD_DONE) Post(WM_RELEASE_DEVICE);
        return final;
    }
    // Asks the worker to quit and returns what it posted until it ended.
    std::vector<ui::CMessage> Quit() {
        if (!ui.PostToThread(workerId, ui::kWmQuit, 0, 0)) return {};
        std::vector<ui::CMessage> rest = TakeUntil([](uint32_t m) { return m == WM_WORKER_EXIT; });
        exited = true;
        EXPECT_TRUE(ui.JoinThreads(kGenerousWait));
        return rest;
    }

    std::unique_ptr<CTARVOLINDlg> dialog;
    ui::CHeadlessWindow* window = nullptr;
    CMsgThread* worker = nullptr;
    ui::ThreadId workerId = ui::kNoThread;
    bool exited = false;
};

TEST_F(DownFwThreadTest, EachFlowPostsItsProgressInOrderAndExactlyOneFinalMessage) {
    struct Case {
        const char* name;
        const char* reader;
        size_t imageSize;  // 0: no image
        uint32_t start;
        std::vector<int> progress;
        uint32_t final;
        uintptr_t wParam;
    };
    const Case cases[] = {
        // Chunks of 4096, 4096 and 1808 bytes; 90 again at the restart.
        {"SCSI route", "--route scsi", 10000, WM_DOWNLOAD_START, {5, 8, 10, 15, 20, 48, 77, 90, 90, 100},
         WM_WORKER_RESULT, 0},
        {"Dm route", "--route dm", 8193, WM_DOWNLOAD_START, {5, 8, 10, 15, 20, 60, 80, 90, 95, 100},
         WM_DM_DOWNLOAD_DONE, 0},
        {"erase", "--route scsi", 0, WM_ERASE_START, {10, 20, 30, 50, 60, 70, 100}, WM_WORKER_RESULT, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(world.Dir());
        const int index = AddReader(c.reader);
        std::vector<uint8_t> image;
        if (c.imageSize) {
            image = MakeImage(c.imageSize, "3.01");
            g_pLibBinding->SetFwPath(WriteImage(image).wstring());
        }
        std::vector<int> progress;
        const ui::CMessage final = RunFlow(c.start, &progress);
        EXPECT_EQ(progress, c.progress);
        EXPECT_EQ(final.message, c.final);
        EXPECT_EQ(final.wParam, c.wParam);
        if (!image.empty()) {
            const auto flash = world.Dump(index);
            EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
        }
    }
    // Nothing else was pending: the worker ends with its exit message only.
    const auto rest = Quit();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].message, WM_WORKER_EXIT);
    EXPECT_TRUE(LibraryUnloaded());
}

TEST_F(DownFwThreadTest, ProgressIsPostedWhereTheStepReachesItNotWhenTheStepEnds) {
    AddReader("--route dm");
    g_pLibBinding->SetFwPath(WriteImage(MakeImage(9000)).wstring());
    struct Stamp {
        int progress;
        std::chrono::milliseconds at;
        int verifyFrames;
    };
    std::mutex mutex;
    std::vector<Stamp> stamps;
    ui.onWindowPost = [&](ui::WindowId, const ui::CMessage& m) {
        if (m.message != WM_WORKER_PROGRESS) return;
        const Stamp stamp{static_cast<int>(m.wParam), clock.Elapsed(), TracedRequests(ordwen::kIoctlDmVerifyFlash)};
        std::lock_guard<std::mutex> lock(mutex);
        stamps.push_back(stamp);
    };
    EXPECT_EQ(RunFlow(WM_DOWNLOAD_START).message, WM_DM_DOWNLOAD_DONE);
    Quit();
    ui.onWindowPost = nullptr;

    auto find = [&](int progress) {
        auto it = std::find_if(stamps.begin(), stamps.end(), [&](const Stamp& s) { return s.progress == progress; });
        EXPECT_NE(it, stamps.end()) << progress;
        return it == stamps.end() ? Stamp{} : *it;
    };
    // The restart into ROM code pauses 128 and 1024 ms, posts 10, and only
    // then pauses another 512 ms.
    EXPECT_EQ(find(10).at - find(8).at, std::chrono::milliseconds(128 + 1024));
    // 60 follows the write pass and precedes the verify pass.
    EXPECT_EQ(find(60).verifyFrames, 0);
    EXPECT_GT(find(80).verifyFrames, 0);
}

TEST_F(DownFwThreadTest, EveryFailureCodeReachesTheDialog) {
    struct Case {
        const char* name;
        const char* reader;  // "" for none
        const char* fault;   // "" for none
        uint32_t start;
        int32_t code;
    };
    const Case cases[] = {
        {"image missing", "--route scsi", "", WM_DOWNLOAD_START, kResultLoadFwDataFail},
        {"no reader", "", "", WM_DOWNLOAD_START, kResultDetectDeviceFail},
        {"restart fails", "--route scsi", "fail-reset", WM_DOWNLOAD_START, kResultResetDeviceFail},
        {"erase flow without SCSI download", "--route dm", "", WM_ERASE_START, kResultNotSupportScsiDown},
        {"erase fails", "--route scsi", "fail-erase", WM_DOWNLOAD_START, kResultEraseFlashFail},
        {"write fails", "--route scsi", "fail-write-always", WM_DOWNLOAD_START, kResultUpdateFlashFail},
        {"wrong product ID", "--route dm", "pid 0x0777", WM_DOWNLOAD_START, kResultGetPidFail},
        {"Dm erase fails", "--route dm", "fail-erase", WM_DOWNLOAD_START, kResultEraseFlashFail},
    };
    const auto image = WriteImage(MakeImage(5000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (FreshWorld(c.reader, c.fault) < 0) {
            ASSERT_EQ(world.Emu("add-disk", "--count 1"), 0);
        }
        g_pLibBinding->SetFwPath(c.code == kResultLoadFwDataFail ? (root.Path() / "missing.bin").wstring()
                                                                  : image.wstring());
        const ui::CMessage final = RunFlow(c.start);
        EXPECT_EQ(final.message, WM_WORKER_RESULT);
        EXPECT_EQ(static_cast<int32_t>(final.wParam), c.code);
    }
}

TEST_F(DownFwThreadTest, LibraryFailuresReachTheDialog) {
    AddReader("--route scsi");
    g_pLibBinding->SetFwPath(WriteImage(MakeImage(100)).wstring());
    // A library without the entry points the tool binds.
    module.useTable = true;
    EXPECT_EQ(RunFlow(WM_DOWNLOAD_START).wParam, static_cast<uintptr_t>(kResultLoadFunFail));
    // No library at all.
    module.loadable = false;
    EXPECT_EQ(RunFlow(WM_DOWNLOAD_START).wParam, static_cast<uintptr_t>(kResultLoadLibFail));
    EXPECT_EQ(RunFlow(WM_ERASE_START).wParam, static_cast<uintptr_t>(kResultLoadLibFail));
}

TEST_F(DownFwThreadTest, RevisionReadAnswersWithTheRevisionOrFail) {
    struct Case {
        const char* name;
        const char* reader;  // "" for none
        const char* fault;
        std::vector<std::pair<uint32_t, uintptr_t>> posted;
    };
    const Case cases[] = {
        {"reader", "--route scsi --revision 1.00", "", {{WM_REVISION_RESULT, 0x30302E31}}},
        {"no reader", "", "", {{WM_WORKER_RESULT, kResultDetectDeviceFail}, {WM_REVISION_RESULT, kRevisionFailMarker}}},
        // The reader opens, but its INQUIRY ends with sense data: no box.
        {"INQUIRY fails", "--route scsi", "sense 1", {{WM_REVISION_RESULT, kRevisionFailMarker}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshWorld(c.reader, c.fault);
        Post(WM_GET_REVISION);
        const auto taken = TakeUntil([](uint32_t m) { return m == WM_REVISION_RESULT; });
        std::vector<std::pair<uint32_t, uintptr_t>> posted;
        for (const auto& m : taken) posted.emplace_back(m.message, m.wParam);
        EXPECT_EQ(posted, c.posted);
        if (posted.size() > 1) Post(WM_RELEASE_DEVICE);
    }
    Quit();
    EXPECT_TRUE(LibraryUnloaded());
}

TEST_F(DownFwThreadTest, QuitDuringAWaitEndsTheWorkerAfterTheCurrentAttempt) {
    const int index = AddReader("--route scsi");
    Fault(index, "never-return");
    g_pLibBinding->SetFwPath(WriteImage(MakeImage(100)).wstring());
    Post(WM_DOWNLOAD_START);
    // The reader has been restarted and the ROM wait has polled in vain a
    // few times (each attempt pauses 2048 ms on the virtual clock).
    constexpr auto kSeveralAttempts = std::chrono::milliseconds(3 * 2048);
    ASSERT_TRUE(WaitFor([&] { return clock.Elapsed() > kSeveralAttempts; }));
    const auto rest = Quit();
    // The wait had no final message; the worker's last word is its exit.
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back().message, WM_WORKER_EXIT);
    for (const auto& m : rest) EXPECT_FALSE(IsFinal(m.message)) << m.message;
    EXPECT_TRUE(LibraryUnloaded());
    EXPECT_EQ(g_pLibBinding->m_hModule, nullptr);
    EXPECT_EQ(g_pLibBinding->m_hDevice, 0u);
    // It was polling when asked, so the reader is not open and has not been
    // restarted again.
    EXPECT_EQ(world.Field(index, "mode"), "rom");
}

TEST_F(DownFwThreadTest, OperationsWaitForAnotherToolsUpdateAndHoldTheLockUntilReleased) {
    const int index = AddReader("--route scsi");
    const std::vector<uint8_t> image = MakeImage(5000, "2.07");
    g_pLibBinding->SetFwPath(WriteImage(image).wstring());
    lock.othersAnswer = ordwen::LockAttempt::Busy;
    Post(WM_DOWNLOAD_START);
    // Several attempts, each one message, while nothing touches the reader.
    ASSERT_TRUE(WaitFor([&] { return lock.attempts >= 3; }));
    EXPECT_TRUE(module.loadedPaths.empty());
    EXPECT_EQ(world.Field(index, "mode"), "flash");

    lock.othersAnswer = ordwen::LockAttempt::Taken;
    const std::vector<ui::CMessage> taken = TakeUntil(IsFinal);
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.back().message, WM_WORKER_RESULT);
    EXPECT_EQ(taken.back().wParam, 0u);
    const auto flash = world.Dump(index);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    // Held through the final message; the dialog's release gives it up.
    EXPECT_TRUE(lock.held);
    EXPECT_EQ(lock.releases, 0);
    Post(WM_RELEASE_DEVICE);
    ASSERT_TRUE(WaitFor([&] { return lock.releases == 1 && !lock.held; }));

    // A revision read holds it too, and gives it up with the reader.
    Post(WM_GET_REVISION);
    const std::vector<ui::CMessage> revision = TakeUntil(IsFinal);
    ASSERT_FALSE(revision.empty());
    EXPECT_EQ(revision.back().message, WM_REVISION_RESULT);
    EXPECT_NE(revision.back().wParam, kRevisionFailMarker);
    EXPECT_TRUE(WaitFor([&] { return lock.releases == 2 && !lock.held; }));
}

TEST_F(DownFwThreadTest, QuitWhileAnotherToolHoldsTheUpdateLockEndsTheWorkerUntouched) {
    const int index = AddReader("--route scsi");
    g_pLibBinding->SetFwPath(WriteImage(MakeImage(100)).wstring());
    lock.othersAnswer = ordwen::LockAttempt::Busy;
    Post(WM_DOWNLOAD_START);
    ASSERT_TRUE(WaitFor([&] { return lock.attempts >= 2; }));
    const auto rest = Quit();
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back().message, WM_WORKER_EXIT);
    for (const auto& m : rest) EXPECT_FALSE(IsFinal(m.message)) << m.message;
    EXPECT_TRUE(module.loadedPaths.empty());
    EXPECT_EQ(world.Field(index, "mode"), "flash");
}

TEST_F(DownFwThreadTest, UpdateLockThatCannotBeMadeEndsEachOperationAsNoReader) {
    AddReader("--route scsi");
    g_pLibBinding->SetFwPath(WriteImage(MakeImage(100)).wstring());
    lock.othersAnswer = ordwen::LockAttempt::Failed;
    const ui::CMessage download = RunFlow(WM_DOWNLOAD_START);
    EXPECT_EQ(download.message, WM_WORKER_RESULT);
    EXPECT_EQ(download.wParam, static_cast<uintptr_t>(kResultDetectDeviceFail));

    // A revision read always gets its answer: the failure, then FAIL.
    Post(WM_GET_REVISION);
    const std::vector<ui::CMessage> failure = TakeUntil(IsFinal);
    ASSERT_FALSE(failure.empty());
    EXPECT_EQ(failure.back().message, WM_WORKER_RESULT);
    EXPECT_EQ(failure.back().wParam, static_cast<uintptr_t>(kResultDetectDeviceFail));
    const std::vector<ui::CMessage> answer = TakeUntil(IsFinal);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.back().message, WM_REVISION_RESULT);
    EXPECT_EQ(answer.back().wParam, kRevisionFailMarker);
    EXPECT_TRUE(module.loadedPaths.empty());
}

}  // namespace

