// The user interface port on the real Windows user interface: dialogs from
// the program's templates through DialogBoxParamW, worker threads with a
// GetMessageW loop, posting with PostThreadMessageW and PostMessageW, and the
// system's file-open dialog.
#pragma once

#include "framework/IUiPort.h"

namespace ui {

class CWin32UiPort : public IUiPort {
public:
    void InitApplication(const std::wstring& settingsRoot) override;
    bool StartThread(CMsgThread& thread) override;
    bool PostToThread(ThreadId thread, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    bool PostToWindow(WindowId window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    intptr_t RunModal(CDialog& dialog, WindowId owner) override;
    std::wstring LoadResString(int id) override;
    IconHandle LoadAppIcon(int id) override;
    bool PickOpenFile(const CFilePickRequest& request, WindowId owner, std::wstring& path) override;

    const std::wstring& SettingsRoot() const { return m_settingsRoot; }

private:
    std::wstring m_settingsRoot;
};

}  // namespace ui
