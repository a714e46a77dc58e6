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

// Installs the fakes for one test and restores the natives afterwards.
class CInstalledPorts {
public:
    CInstalledPorts(CFakeModulePort* module, CFakeProcessPort* process, CFakeTimePort* time) {
        ordwen::ToolPorts ports{};
        ports.module = module;
        ports.process = process;
        ports.time = time;
        ordwen::InstallToolPorts(ports);
    }
    ~CInstalledPorts() { ordwen::InstallToolPorts({}); }
};
