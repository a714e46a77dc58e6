#include "app/TarvolinApp.h"

#include <cstdio>

#include "app/ToolPorts.h"
#include "config/ToolConfig.h"
#include "framework/IUiPort.h"
#include "silent/SilentMode.h"
#include "ui/TarvolinDlg.h"

namespace {
constexpr wchar_t kSilentSwitch[] = L"-s";
// The framework's settings root; the tool itself keeps no registry values.
constexpr wchar_t kSettingsRoot[] = L"Brenmoor";
}  // namespace

bool IsSilentCommandLine(const std::wstring& commandLine) {
    return commandLine.find(kSilentSwitch) != std::wstring::npos;
}

bool CTARVOLINApp::InitInstance() {
    ui::IUiPort* port = ui::GetUiPort();
    if (port) port->InitApplication(kSettingsRoot);
    LoadConfig();
    if (IsSilentCommandLine(ordwen::GetToolPorts().process->GetCommandLine())) {
        RunSilentMode();
        return false;
    }
    if (!port) {
        std::fprintf(stderr, "%s\n", kNoDialogText);
        return false;
    }
    {
        CTARVOLINDlg dialog;
        g_pMainDlg = &dialog;
        dialog.DoModal();
    }
    // The pointer is valid only while the dialog object exists.
    g_pMainDlg = nullptr;
    return false;
}

int CTARVOLINApp::ExitInstance() {
    SaveAndReleaseConfig();
    return CWinApp::ExitInstance();
}
