// Test doubles of the tool's ports: a virtual clock, a process port that
// records command lines, and a module port that reports a chosen executable
// path and serves exports from a table (or from the real loader).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// Serves exports from `exports` when set, else through the native loader;
// GetExecutablePath reports `executablePath`.
class CFakeModulePort : public ordwen::IModulePort {
public:
    CFakeModulePort() : m_native(ordwen::CreateNativeModulePort()) {}

    ordwen::ModuleHandle LoadModule(const std::wstring& fullPath) override {
        loadedPaths.push_back(fullPath);
        if (useTable) return loadable ? static_cast<ordwen::ModuleHandle>(&m_tableModule) : nullptr;
        return m_native->LoadModule(fullPath);
    }
    void* GetExport(ordwen::ModuleHandle module, const char* name) override {
        lookups.push_back(name);
        if (useTable) {
            auto it = exports.find(name);
            return it == exports.end() ? nullptr : it->second;
        }
        return m_native->GetExport(module, name);
    }
    void FreeModule(ordwen::ModuleHandle module) override {
        ++freeCount;
        if (!useTable) m_native->FreeModule(module);
    }
    std::wstring GetExecutablePath() override { return executablePath; }

    bool useTable = true;
    bool loadable = true;
    std::map<std::string, void*> exports;
    std::vector<std::wstring> loadedPaths;
    std::vector<std::string> lookups;
    int freeCount = 0;
    std::wstring executablePath;

private:
    std::unique_ptr<ordwen::IModulePort> m_native;
    int m_tableModule = 0;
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
