// The interactive mode in-process: the real library loaded from a temporary
// tool directory, emulated readers, the headless user interface port and a
// virtual clock that the worker thread and the dialog share.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "EmulatorWorld.h"
#include "FakePorts.h"
#include "FirmwareTestImage.h"
#include "InProcessTool.h"
#include "TempDir.h"
#include "app/ToolPorts.h"
#include "app/win32/resource.h"
#include "binding/LibBinding.h"
#include "config/ToolConfig.h"
#include "flash/ResultCodes.h"
#include "framework/HeadlessUi.h"
#include "ui/TarvolinDlg.h"
#include "worker/DownFwThread.h"

// Every wait of these tests is for a condition; this bounds it.
constexpr std::chrono::milliseconds kGenerousWait{60000};

// A virtual clock for several threads: pauses only add to the elapsed time.
class CSharedVirtualClock : public ordwen::ITimePort {
public:
    void Sleep(std::chrono::milliseconds duration) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_elapsed += duration;
    }
    ordwen::LocalTime Now() override { return now; }
    std::chrono::milliseconds Elapsed() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_elapsed;
    }

    ordwen::LocalTime now{9, 5, 7};

private:
    std::mutex m_mutex;
    std::chrono::milliseconds m_elapsed{0};
};

// The machine-wide update lock as the interactive tests see it: free unless a
// test makes it busy (another tool is updating) or impossible to make; used
// from the test's thread and the worker's at once.
class CSharedLockPort : public ordwen::ILockPort {
public:
    ordwen::LockAttempt TryTake(const std::string&, ordwen::LockHandle& handle) override {
        ++attempts;
        const ordwen::LockAttempt answer = othersAnswer.load();
        if (answer != ordwen::LockAttempt::Taken) return answer;
        if (held.exchange(true)) return ordwen::LockAttempt::Busy;
        handle = &held;
        return ordwen::LockAttempt::Taken;
    }
    void Release(ordwen::LockHandle) override {
        held = false;
        ++releases;
    }

    std::atomic<ordwen::LockAttempt> othersAnswer{ordwen::LockAttempt::Taken};
    std::atomic<bool> held{false};
    std::atomic<int> attempts{0};
    std::atomic<int> releases{0};
};

class CInteractiveFixture : public ::testing::Test {
protected:
    void SetUp() override {
        PrepareInProcessTool(toolDir, "TARVOLIN.exe", module, world);
        ordwen::ToolPorts ports{};
        ports.module = &module;
        ports.process = &process;
        ports.time = &clock;
        ports.lock = &lock;
        ordwen::InstallToolPorts(ports);
        // The program's string table, as the resources hold it.
        ui.strings[IDS_ABOUTBOX] = L"&About TARVOLIN...";
        for (int id = kResultDownloadSucceed; id <= kResultDisableWatchDogFail; ++id) {
            const std::string text = ResultText(id);
            ui.strings[id] = std::wstring(text.begin(), text.end());
        }
        ui::InstallUiPort(&ui);
    }
    void TearDown() override {
        EXPECT_TRUE(ui.JoinThreads(kGenerousWait)) << "a worker thread is still running";
        ui::InstallUiPort(nullptr);
        ordwen::InstallToolPorts({});
        delete g_pLibBinding;
        g_pLibBinding = nullptr;
        g_pDownFwThread = nullptr;
        g_pMainDlg = nullptr;
        delete g_pIniFile;
        g_pIniFile = nullptr;
    }

    int AddReader(const std::string& args) {
        const int index = world.AddReader(args);
        EXPECT_GE(index, 0) << args;
        return index;
    }
    void Fault(int index, const std::string& fault) {
        ASSERT_EQ(world.Emu("fault", std::to_string(index) + " " + fault), 0) << fault;
    }
    // Starts a case on an empty world with a reader made with `reader` and
    // `fault` aimed at it; either may be empty. Returns the reader's index,
    // -1 when no reader was asked for.
    int FreshWorld(const char* reader, const char* fault) {
        std::filesystem::remove_all(world.Dir());
        if (!*reader) return -1;
        const int index = AddReader(reader);
        if (*fault) Fault(index, fault);
        return index;
    }
    std::filesystem::path WriteImage(const std::vector<uint8_t>& image) {
        root.Write("fw.bin", image);
        return root.Path() / "fw.bin";
    }
    // Requests the emulated readers have seen with a device control code.
    int TracedRequests(uint32_t controlCode) {
        std::ifstream trace(world.Dir() / "trace.log");
        char code[16];
        std::snprintf(code, sizeof code, "code=0x%X ", controlCode);
        int count = 0;
        for (std::string line; std::getline(trace, line);) {
            if (line.find(code) != std::string::npos) ++count;
        }
        return count;
    }
    // Waits until `done` holds, for at most the generous bound.
    static bool WaitFor(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    bool LibraryUnloaded() const { return module.loadedPaths.size() == static_cast<size_t>(module.freeCount); }

    CTempDir root;
    std::filesystem::path toolDir = root.Path() / "tool";
    CEmulatorWorld world{ORDWEN_EMU_PATH, root.Path() / "readers"};
    CFakeModulePort module;
    CFakeProcessPort process;
    CSharedVirtualClock clock;
    CSharedLockPort lock;
    ui::CHeadlessUi ui;
};
