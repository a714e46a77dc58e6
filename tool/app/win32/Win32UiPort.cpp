/*
 * Implements the UI port on the Win32 API: dialogs from resource templates through
 * DialogBoxParamW, thread message queues for CMsgThread, and the system's file-open dialog.
 * DialogProc bridges the system and CDialog. On WM_INITDIALOG it creates a CWin32DialogWindow,
 * keeps it in the window's DWLP_USER slot and attaches it to the dialog. Later messages go to
 * CDialog::HandleMessage, and WM_NCDESTROY detaches and deletes the wrapper. StartThread returns
 * only once the new thread has a message queue, so posts made right after it cannot be lost.
 */
#include "Win32Api.h"

#include <commctrl.h>
#include <commdlg.h>

#include <vector>

#include "app/win32/Win32UiPort.h"
#include "framework/Dialog.h"
#include "framework/MsgThread.h"

namespace ui {
namespace {

// The system's own window classes of the common-controls library the tool
// asks for: the whole classic set.
constexpr DWORD kCommonControlClasses = ICC_WIN95_CLASSES;
// The buffer the file-open dialog writes the chosen path into.
constexpr DWORD kPickedPathChars = 32768;

// The executable's module, whose resources hold the dialog templates, strings and icons.
HINSTANCE ProgramInstance() { return GetModuleHandleW(nullptr); }

// The window of a running dialog.
class CWin32DialogWindow : public IDialogWindow {
public:
    CWin32DialogWindow(HWND window, CDialog& dialog) : m_hWnd(window), m_dialog(dialog) {}

    CDialog& Dialog() { return m_dialog; }

    // The HWND itself serves as the id; PostToWindow casts it back.
    WindowId Id() const override { return reinterpret_cast<WindowId>(m_hWnd); }
    void EnableControl(int controlId, bool enable) override {
        EnableWindow(GetDlgItem(m_hWnd, controlId), enable ? TRUE : FALSE);
    }
    void SetControlText(int controlId, const std::wstring& text) override {
        SetDlgItemTextW(m_hWnd, controlId, text.c_str());
    }
    std::wstring GetControlText(int controlId) override {
        HWND control = GetDlgItem(m_hWnd, controlId);
        if (!control) return {};
        // One extra element for the terminator; the count actually copied sets the length, and a
        // failed copy gives an empty string.
        std::vector<wchar_t> text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
        const int copied = GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
        return std::wstring(text.data(), copied > 0 ? static_cast<size_t>(copied) : 0);
    }
    int GetCheck(int controlId) override {
        return IsDlgButtonChecked(m_hWnd, controlId) == BST_CHECKED ? 1 : 0;
    }
    void SetCheck(int controlId, int state) override {
        CheckDlgButton(m_hWnd, controlId, state ? BST_CHECKED : BST_UNCHECKED);
    }
    void SetProgressPos(int controlId, int position) override {
        SendDlgItemMessageW(m_hWnd, controlId, PBM_SETPOS, static_cast<WPARAM>(position), 0);
    }
    int ShowMessageBox(const std::wstring& text, const std::wstring& caption, MessageBoxIcon icon) override {
        const UINT type = MB_OK | (icon == MessageBoxIcon::Error ? MB_ICONERROR : 0);
        // Returns MessageBoxW's result, IDOK for the single OK button, or 0 when the box could not
        // be shown.
        return MessageBoxW(m_hWnd, text.c_str(), caption.c_str(), type);
    }
    bool AppendSystemMenuItem(uint32_t command, const std::wstring& text) override {
        HMENU menu = GetSystemMenu(m_hWnd, FALSE);
        if (!menu) return false;
        // A separator goes before the item; the result reports only whether the item itself was
        // added.
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        return AppendMenuW(menu, MF_STRING, command, text.c_str()) != FALSE;
    }
    void SetIcons(IconHandle icon) override {
        SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    bool IsMinimised() override { return IsIconic(m_hWnd) != FALSE; }
    void PaintIconCentred(IconHandle icon) override {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(m_hWnd, &paint);
        SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        RECT client;
        GetClientRect(m_hWnd, &client);
        // Centres the icon: a client area 100 wide with a 32-pixel icon gives (100 - 32 + 1) / 2 =
        // 34.
        const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
        const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
        DrawIcon(dc, x, y, static_cast<HICON>(icon));
        EndPaint(m_hWnd, &paint);
    }
    // The global qualifier reaches the API function instead of this member of the same name.
    void EndDialog(intptr_t result) override { ::EndDialog(m_hWnd, result); }

private:
    HWND m_hWnd;
    CDialog& m_dialog;
};

// Messages whose result a dialog procedure returns itself instead of through
// DWLP_MSGRESULT.
bool ReturnsResultDirectly(UINT message) {
    // For these messages the system takes the dialog procedure's return value as the result; for
    // all others the result must be stored in DWLP_MSGRESULT and the procedure returns TRUE.
    switch (message) {
        case WM_INITDIALOG:
        case WM_QUERYDRAGICON:
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_COMPAREITEM:
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
            return true;
        default:
            return false;
    }
}

INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // lParam carries the CDialog pointer RunModal passed to DialogBoxParamW.
        CDialog* dialog = reinterpret_cast<CDialog*>(lParam);
        auto* window = new CWin32DialogWindow(hwnd, *dialog);
        SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(window));
        // Attached before WM_INITDIALOG reaches HandleMessage below, so the dialog can use its
        // window while it initialises.
        dialog->AttachWindow(window);
    }
    auto* window = reinterpret_cast<CWin32DialogWindow*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    // Messages that arrive before WM_INITDIALOG find no wrapper and get default dialog handling.
    if (!window) return FALSE;
    if (message == WM_NCDESTROY) {
        // WM_NCDESTROY is the window's last message, so the dialog is detached before the wrapper
        // is freed and never keeps a dangling pointer.
        window->Dialog().AttachWindow(nullptr);
        SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        delete window;
        return FALSE;
    }
    intptr_t result = 0;
    // FALSE lets the system's default dialog handling deal with messages the dialog does not take.
    if (!window->Dialog().HandleMessage(message, wParam, lParam, result)) return FALSE;
    if (ReturnsResultDirectly(message)) return static_cast<INT_PTR>(result);
    SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, static_cast<LONG_PTR>(result));
    return TRUE;
}

struct CThreadStart {
    CMsgThread* thread;
    HANDLE queueReady;
};

DWORD WINAPI ThreadMain(LPVOID parameter) {
    CThreadStart* start = static_cast<CThreadStart*>(parameter);
    CMsgThread* thread = start->thread;
    // Set before queueReady is signalled, so the id is in place when StartThread returns.
    thread->m_nThreadID = GetCurrentThreadId();
    // The first peek gives the thread its message queue, so a post that
    // follows the start is never lost.
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    SetEvent(start->queueReady);
    // `start` belongs to the starting thread from here on.
    return static_cast<DWORD>(thread->RunMessageLoop([](CMessage& message) {
        MSG next;
        for (;;) {
            const BOOL got = GetMessageW(&next, nullptr, 0, 0);
            if (got == -1) {
                // A GetMessageW failure is reported to the loop as WM_QUIT, ending it like a
                // normal quit.
                message = {WM_QUIT, 0, 0};
                return false;
            }
            if (next.hwnd) {
                // A window of this thread (none today) gets its own message.
                TranslateMessage(&next);
                DispatchMessageW(&next);
                continue;
            }
            message = {next.message, next.wParam, next.lParam};
            // GetMessageW returns 0 for WM_QUIT; the message is still passed on, with false ending
            // the loop.
            return got != 0;
        }
    }));
}

}  // namespace

void CWin32UiPort::InitApplication(const std::wstring& settingsRoot) {
    INITCOMMONCONTROLSEX controls;
    controls.dwSize = sizeof controls;
    controls.dwICC = kCommonControlClasses;
    InitCommonControlsEx(&controls);
    m_settingsRoot = settingsRoot;
}

bool CWin32UiPort::StartThread(CMsgThread& thread) {
    // A manual-reset event created unsignalled; `start` lives on this stack, which is why the wait
    // below is needed.
    CThreadStart start{&thread, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    if (!start.queueReady) return false;
    DWORD id = 0;
    HANDLE handle = CreateThread(nullptr, 0, ThreadMain, &start, 0, &id);
    if (!handle) {
        CloseHandle(start.queueReady);
        return false;
    }
    // Waits until ThreadMain has read `start` and created its queue; the thread handle is then
    // closed while the thread keeps running.
    WaitForSingleObject(start.queueReady, INFINITE);
    CloseHandle(start.queueReady);
    CloseHandle(handle);
    return true;
}

bool CWin32UiPort::PostToThread(ThreadId thread, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return PostThreadMessageW(thread, message, wParam, lParam) != FALSE;
}

bool CWin32UiPort::PostToWindow(WindowId window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return PostMessageW(reinterpret_cast<HWND>(window), message, wParam, lParam) != FALSE;
}

intptr_t CWin32UiPort::RunModal(CDialog& dialog, WindowId owner) {
    return DialogBoxParamW(ProgramInstance(), MAKEINTRESOURCEW(dialog.TemplateId()), reinterpret_cast<HWND>(owner),
                           DialogProc, reinterpret_cast<LPARAM>(&dialog));
}

std::wstring CWin32UiPort::LoadResString(int id) {
    const wchar_t* text = nullptr;
    // Length 0 asks for a pointer into the resource itself.
    const int length = LoadStringW(ProgramInstance(), static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&text), 0);
    // The resource string is not NUL-terminated, so the returned length sets the copy's size.
    if (length <= 0 || !text) return {};
    return std::wstring(text, static_cast<size_t>(length));
}

IconHandle CWin32UiPort::LoadAppIcon(int id) { return LoadIconW(ProgramInstance(), MAKEINTRESOURCEW(id)); }

bool CWin32UiPort::PickOpenFile(const CFilePickRequest& request, WindowId owner, std::wstring& path) {
    // The filter's '|' separators become the NULs the system expects.
    std::wstring filter = request.filter;
    for (wchar_t& c : filter) {
        // A filter ending in '|' gets its final NUL from this conversion and its second from the
        // string's own terminator, giving the double NUL the list needs.
        if (c == L'|') c = L'\0';
    }
    // Zero-filled so the dialog opens with no file name preset.
    std::vector<wchar_t> file(kPickedPathChars, L'\0');
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = reinterpret_cast<HWND>(owner);
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = kPickedPathChars;
    // The system appends this extension when the operator types a name without one.
    ofn.lpstrDefExt = request.defaultExtension.c_str();
    ofn.Flags = request.flags | OFN_EXPLORER;
    // False on Cancel and on failure alike; `path` is left untouched then.
    if (!GetOpenFileNameW(&ofn)) return false;
    path = file.data();
    return true;
}

}  // namespace ui
