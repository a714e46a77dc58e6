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
        m_silentRan = true;
        RunSilentMode();
        return false;
    }
    std::fprintf(stderr, "%s\n", kDialogNotBuiltText);
    return false;
}

int CTARVOLINApp::ExitInstance() {
    const std::string path = g_pIniFile ? g_pIniFile->GetPath() : std::string(kConfigFileName);
    const bool stored = SaveAndReleaseConfig();
    if (m_silentRan && !stored) {
        std::fprintf(stderr, "TARVOLIN: this run's Error Code could not be stored in %s\n", path.c_str());
        return kExitCodeNotStored;
    }
    return kExitCode;
}
