// The windowing port of the tool: the few services of the system's user
// interface that the dialog and the worker use. The raw Win32 implementation
// lives in tool/app/win32; a headless one (HeadlessUi.h) serves tests and any
// host without windows.
#pragma once

#include <cstdint>
#include <string>

#include "framework/UiTypes.h"

class CDialog;
class CMsgThread;

namespace ui {

// What the file-open dialog is asked for.
struct CFilePickRequest {
    std::wstring defaultExtension;  // appended when the operator types a name without one
    std::wstring filter;            // "Name|pattern|Name|pattern||"
    uint32_t flags = 0;             // the system's OFN_ option bits
};

// The window of a running dialog, as its behaviour sees it. Every operation
// addresses a control of the dialog by its ID; an ID the template lacks is
// ignored (reads give empty text or 0).
class IDialogWindow {
public:
    virtual ~IDialogWindow() = default;
    // The window's identity, for posting to it.
    virtual WindowId Id() const = 0;
    // Enables or disables a control (EnableWindow).
    virtual void EnableControl(int controlId, bool enable) = 0;
    // Sets or reads a control's text (SetDlgItemTextW / GetDlgItemTextW).
    virtual void SetControlText(int controlId, const std::wstring& text) = 0;
    virtual std::wstring GetControlText(int controlId) = 0;
    // Check state of a check box: 0 clear, 1 checked.
    virtual int GetCheck(int controlId) = 0;
    virtual void SetCheck(int controlId, int state) = 0;
    // Position of a progress bar in its range.
    virtual void SetProgressPos(int controlId, int position) = 0;
    // Shows a modal message box owned by this window with an OK button and
    // returns when the operator dismisses it; the window keeps handling its
    // posted messages meanwhile. Returns the button's command ID.
    virtual int ShowMessageBox(const std::wstring& text, const std::wstring& caption, MessageBoxIcon icon) = 0;
    // Appends a separator and a command item to the window's system menu;
    // false when the window has no system menu.
    virtual bool AppendSystemMenuItem(uint32_t command, const std::wstring& text) = 0;
    // Sets the window's big and small icon (WM_SETICON).
    virtual void SetIcons(IconHandle icon) = 0;
    // True while the window is minimised (IsIconic).
    virtual bool IsMinimised() = 0;
    // Paints a minimised window: erases the icon background and draws the
    // icon centred in the client area, within the paint cycle.
    virtual void PaintIconCentred(IconHandle icon) = 0;
    // Ends the modal loop of the dialog with `result` (EndDialog).
    virtual void EndDialog(intptr_t result) = 0;
};

class IUiPort {
public:
    virtual ~IUiPort() = default;
    // Prepares the system's user interface for the program (common control
    // classes) and records the settings root the framework would keep
    // per-user settings under.
    virtual void InitApplication(const std::wstring& settingsRoot) = 0;
    // Starts `thread` on a new system thread that has its own message queue
    // by the time this returns, and runs CMsgThread::RunMessageLoop there.
    // Sets the thread's ID before it runs. False when no thread was started.
    virtual bool StartThread(CMsgThread& thread) = 0;
    // Posts to a thread's queue (PostThreadMessageW); false when the thread
    // has no queue (it never started or has ended).
    virtual bool PostToThread(ThreadId thread, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // Posts to a window's queue (PostMessageW); false when the window is gone.
    virtual bool PostToWindow(WindowId window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // Creates `dialog` from its template, owned by `owner` (kNoWindow: none),
    // and runs it modally; the dialog's messages go to CDialog::HandleMessage.
    // Returns the value given to EndDialog, or -1 when it could not be created.
    virtual intptr_t RunModal(CDialog& dialog, WindowId owner) = 0;
    // A string of the program's string table; empty when it is missing.
    virtual std::wstring LoadResString(int id) = 0;
    // An icon of the program's resources (LoadIconW); null when missing.
    virtual IconHandle LoadAppIcon(int id) = 0;
    // Shows the system's file-open dialog owned by `owner`; true with the
    // chosen full path when the operator confirms, false when they cancel.
    virtual bool PickOpenFile(const CFilePickRequest& request, WindowId owner, std::wstring& path) = 0;
};

// The port in use; null when this build has no user interface (the tool then
// runs only silent mode).
IUiPort* GetUiPort();
// Replaces the port in use (not owned); null removes it.
void InstallUiPort(IUiPort* port);

}  // namespace ui
