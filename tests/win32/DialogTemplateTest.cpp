// The dialog templates of the shipped TARVOLIN.exe, instantiated by the
// system's dialog manager (needs a display: under wine, an X server). The
// controls the tool's code addresses by ID must exist with the right classes,
// texts and styles, and the About box must show the application icon.
#include "Win32Api.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>

#include "BesideThisProgram.h"

namespace {

// Resource IDs of the two dialog templates inside the loaded module, passed to CreateDialogParamW
// through MAKEINTRESOURCEW.
constexpr int kMainDialog = 102;
constexpr int kAboutDialog = 100;
// Buffer length in wide characters for class names and window texts; the system calls cut anything
// longer to 127 characters plus the terminator, so an expected text that long could never match.
constexpr int kTextChars = 128;

// Returns TRUE only for WM_INITDIALOG, so the dialog manager sets the default focus, and FALSE for
// every other message, so default handling applies and the tests see the template exactly as
// built.
INT_PTR CALLBACK KeepDefaults(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// The zeroed buffer makes a failed call read back as an empty string rather than leftover memory.
std::wstring ClassOf(HWND window) {
    wchar_t name[kTextChars] = {};
    GetClassNameW(window, name, kTextChars);
    return name;
}

std::wstring TextOf(HWND window) {
    wchar_t text[kTextChars] = {};
    GetWindowTextW(window, text, kTextChars);
    return text;
}

class DialogTemplates : public ::testing::Test {
protected:
    // Common controls must be registered before any template is instantiated, or the progress bar
    // class is unknown and dialog creation fails.
    void SetUp() override {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
        InitCommonControlsEx(&controls);
        // Loading as a data file makes only the executable's resources available; none of its code
        // runs.
        tool_ = LoadLibraryExW(PathBesideThisProgram(L"TARVOLIN.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(tool_, nullptr) << "TARVOLIN.exe beside the test program";
    }
    // The dialog is destroyed before the module it was created from is freed.
    void TearDown() override {
        if (dialog_) DestroyWindow(dialog_);
        if (tool_) FreeLibrary(tool_);
    }
    // The handle is kept in dialog_ so TearDown destroys it even when an assertion ends the test
    // early.
    HWND Create(int templateId) {
        dialog_ = CreateDialogParamW(tool_, MAKEINTRESOURCEW(templateId), nullptr, KeepDefaults, 0);
        return dialog_;
    }

    HMODULE tool_ = nullptr;
    HWND dialog_ = nullptr;
};

TEST_F(DialogTemplates, MainDialogHoldsEveryControlTheToolAddresses) {
    HWND dialog = Create(kMainDialog);
    ASSERT_NE(dialog, nullptr) << "error " << GetLastError();
    EXPECT_EQ(TextOf(dialog), L"VEL Download Firmware (1.02)");
    LONG_PTR style = GetWindowLongPtrW(dialog, GWL_STYLE);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
    EXPECT_TRUE(GetWindowLongPtrW(dialog, GWL_EXSTYLE) & WS_EX_APPWINDOW);

    const struct {
        int id;
        const wchar_t* className;
        const wchar_t* text;
    } controls[] = {
        {1000, L"Button", L"Download"},
        {1005, PROGRESS_CLASSW, nullptr},
        {1006, L"Button", L"..."},
        {1007, L"Edit", L""},
        {1008, L"Button", L"Erase"},
        {1009, L"Button", L"Keep Vendor Info"},
        {1010, L"Button", L"Get Current Revision"},
        {1011, L"Static", L"Revision Info"},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.id);
        HWND control = GetDlgItem(dialog, c.id);
        ASSERT_NE(control, nullptr);
        // Class names are compared without regard to case, as the system treats them.
        EXPECT_EQ(_wcsicmp(ClassOf(control).c_str(), c.className), 0) << "class " << ClassOf(control).c_str();
        // A null text skips the text check; the progress bar's entry uses this.
        if (c.text) {
            EXPECT_EQ(TextOf(control), c.text);
        }
    }

    // The path field only shows what the tool puts there.
    EXPECT_TRUE(GetWindowLongPtrW(GetDlgItem(dialog, 1007), GWL_STYLE) & ES_READONLY);
    // The check box toggles by itself; its state is read by data exchange.
    EXPECT_EQ(GetWindowLongPtrW(GetDlgItem(dialog, 1009), GWL_STYLE) & BS_TYPEMASK, BS_AUTOCHECKBOX);
    // The progress bar keeps the control's own range 0..100.
    HWND progress = GetDlgItem(dialog, 1005);
    // PBM_GETRANGE returns the low limit when wParam is TRUE and the high limit when it is FALSE.
    EXPECT_EQ(SendMessageW(progress, PBM_GETRANGE, TRUE, 0), 0);   // low limit
    EXPECT_EQ(SendMessageW(progress, PBM_GETRANGE, FALSE, 0), 100);  // high limit
}

TEST_F(DialogTemplates, AboutBoxShowsTheIconAndAnOkButton) {
    HWND dialog = Create(kAboutDialog);
    ASSERT_NE(dialog, nullptr) << "error " << GetLastError();
    EXPECT_EQ(TextOf(dialog), L"About TARVOLIN");
    HWND ok = GetDlgItem(dialog, IDOK);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(TextOf(ok), L"OK");
    EXPECT_EQ(GetWindowLongPtrW(ok, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);

    bool iconShown = false;
    // Scans every child, because the icon control has no fixed ID to look up.
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        // The SS_ICON style alone is not enough; STM_GETICON must also return a non-null icon,
        // showing that the template's icon resource actually loaded.
        if ((GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
            SendMessageW(child, STM_GETICON, 0, 0) != 0) {
            iconShown = true;
        }
    }
    EXPECT_TRUE(iconShown);
}

TEST_F(DialogTemplates, ApplicationIconHasBothSystemSizes) {
    for (int metric : {SM_CXICON, SM_CXSMICON}) {
        int size = GetSystemMetrics(metric);
        // For example, if SM_CXICON is 32, icon 128 is requested at 32 by 32 and its colour bitmap
        // must then be 32 pixels wide.
        HICON icon = static_cast<HICON>(LoadImageW(tool_, MAKEINTRESOURCEW(128), IMAGE_ICON, size, size, 0));
        ASSERT_NE(icon, nullptr) << "size " << size;
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP colour{};
        GetObjectW(info.hbmColor, sizeof colour, &colour);
        EXPECT_EQ(colour.bmWidth, size);
        // GetIconInfo creates both bitmaps for the caller, so they are deleted here along with the
        // icon.
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
}

}  // namespace
