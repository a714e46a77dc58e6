#include "app/TarvolinApp.h"

#include <cstdio>

#include "app/ToolPorts.h"
#include "config/ToolConfig.h"
#include "silent/SilentMode.h"

namespace {
constexpr wchar_t kSilentSwitch[] = L"-s";
constexpr int kExitCode = 0;
}  // namespace

bool IsSilentCommandLine(const std::wstring& commandLine) {
    return commandLine.find(kSilentSwitch) != std::wstring::npos;
}

bool CTARVOLINApp::InitInstance() {
    LoadConfig();
    if (IsSilentCommandLine(ordwen::GetToolPorts().process->GetCommandLine())) {
        RunSilentMode();
        return false;
    }
    std::fprintf(stderr, "%s\n", kDialogNotBuiltText);
    return false;
}

int CTARVOLINApp::ExitInstance() {
    SaveAndReleaseConfig();
    return kExitCode;
}
