// Test doubles of the tool's ports: a virtual clock and a process port that
// records command lines; the module port is the shared one.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FakeModulePort.h"
#include "IToolPorts.h"
#include "app/ToolPorts.h"

class CFakeTimePort : public ordwen::ITimePort {
public:
    void Sleep(std::chrono::milliseconds duration) override {
        elapsed += duration;
        sleeps.push_back(duration);
    }
    ordwen::LocalTime Now() override { return {12, 0, 0}; }

    std::chrono::milliseconds elapsed{0};
    std::vector<std::chrono::milliseconds> sleeps;
};

class CFakeProcessPort : public ordwen::IProcessPort {
public:
    bool RunAndWait(const std::wstring& commandLine) override {
        commandLines.push_back(commandLine);
        if (onRun) onRun(commandLine);
        return started;
    }
    ordwen::Wow64Answer QueryWow64() override { return wow64; }
    std::wstring GetCommandLine() override { return commandLine; }

    std::vector<std::wstring> commandLines;
    std::function<void(const std::wstring&)> onRun;
    bool started = true;
    ordwen::Wow64Answer wow64 = ordwen::Wow64Answer::Missing;
    std::wstring commandLine;
};

// The machine-wide lock inside one test: free unless the test makes it busy,
// so test programs that run at once do not wait on each other.
class CFakeLockPort : public ordwen::ILockPort {
public:
    ordwen::LockAttempt TryTake(const std::string& name, ordwen::LockHandle& handle) override {
        names.push_back(name);
        if (answer == ordwen::LockAttempt::Taken) {
            if (held) return ordwen::LockAttempt::Busy;
            held = true;
            handle = &held;
            if (onTake) onTake();
        }
        return answer;
    }
    void Release(ordwen::LockHandle handle) override {
        if (onRelease) onRelease();
        if (handle == &held) held = false;
        ++releases;
    }

    ordwen::LockAttempt answer = ordwen::LockAttempt::Taken;
    bool held = false;
    int releases = 0;
    std::vector<std::string> names;
    std::function<void()> onTake;
    std::function<void()> onRelease;
};

// Installs the fakes for one test and restores the natives afterwards.
class CInstalledPorts {
public:
    CInstalledPorts(CFakeModulePort* module, CFakeProcessPort* process, CFakeTimePort* time,
                    CFakeLockPort* lock = nullptr) {
        ordwen::ToolPorts ports{};
        ports.module = module;
        ports.process = process;
        ports.time = time;
        ports.lock = lock ? lock : &m_lock;
        ordwen::InstallToolPorts(ports);
    }
    ~CInstalledPorts() { ordwen::InstallToolPorts({}); }

private:
    CFakeLockPort m_lock;
};
