// Drives the running TARVOLIN.exe from outside, as an operator would: finds
// its dialog by caption, presses buttons by control ID, reads control texts,
// finds message boxes by caption, reads and dismisses them, and saves
// pictures of windows. Runs under wine beside the tool.
//
//   dialog_driver VERB [ARGS] [VERB [ARGS] ...]
//     wait-dialog                 the main dialog is shown
//     click ID                    presses a button of the main dialog
//     wait-text ID PREFIX         control ID's text starts with PREFIX
//     expect-text ID TEXT         control ID's text is TEXT now
//     wait-progress PERCENT       the progress bar has reached PERCENT
//     wait-box TEXT ICON [BMP]    a box captioned "TARVOLIN" says TEXT, with
//                                 ICON error or none; saves it as BMP when
//                                 given ("-" for none), then presses OK
//     pick PATH                   in the open file dialog, types PATH and OK
//     pick-cancel                 cancels the open file dialog
//     about                       opens the About box from the system menu,
//                                 checks it and closes it with OK
//     enter                       presses Enter on the path field
//     screenshot BMP              saves a picture of the main dialog
//     close                       closes the main dialog (close box)
//     wait-gone                   the main dialog has gone
// Exit status 0 when every verb held, 1 at the first that did not.
#include "Win32Api.h"

#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr wchar_t kMainCaption[] = L"VEL Download Firmware (1.02)";
constexpr wchar_t kBoxCaption[] = L"TARVOLIN";
constexpr wchar_t kAboutCaption[] = L"About TARVOLIN";
constexpr wchar_t kAboutText[] = L"TARVOLIN Version 1.0";
constexpr wchar_t kDialogClass[] = L"#32770";
// The system's message box keeps its text in this static control.
constexpr int kMessageBoxTextId = 0xFFFF;
// The open file dialog's file name field: a combo box, or an edit field in
// the older layout.
constexpr int kFileNameCombo = 0x47C;
constexpr int kFileNameEdit = 0x480;
constexpr int kProgressControl = 1005;
constexpr int kPathControl = 1007;
constexpr UINT kAboutCommand = 0x0010;
constexpr int kTextChars = 1024;
// Every wait is for a condition; this bounds it.
constexpr std::chrono::seconds kBound{90};
constexpr std::chrono::milliseconds kPoll{50};
constexpr WORD kBitsPerPixel = 24;

bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

std::wstring TextOf(HWND window) {
    wchar_t text[kTextChars] = {};
    // WM_GETTEXT reaches controls of another process, which GetWindowTextW
    // does not.
    SendMessageW(window, WM_GETTEXT, kTextChars, reinterpret_cast<LPARAM>(text));
    return text;
}

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

HWND FindTopLevel(const std::wstring& caption, HWND owner = nullptr) {
    struct Search {
        const std::wstring* caption;
        HWND owner;
        HWND found;
    } search{&caption, owner, nullptr};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto* s = reinterpret_cast<Search*>(parameter);
            wchar_t className[64] = {};
            GetClassNameW(window, className, 64);
            if (!IsWindowVisible(window) || std::wstring(className) != kDialogClass) return TRUE;
            if (s->owner && GetWindow(window, GW_OWNER) != s->owner) return TRUE;
            if (!s->caption->empty() && TextOf(window) != *s->caption) return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool SaveBitmap(HWND window, const std::string& file) {
    RECT rect;
    if (!GetWindowRect(window, &rect)) return false;
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    SelectObject(memory, old);

    BITMAPINFOHEADER info = {};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = kBitsPerPixel;
    info.biCompression = BI_RGB;
    const DWORD rowBytes = ((width * kBitsPerPixel + 31) / 32) * 4;
    std::vector<unsigned char> pixels(rowBytes * height);
    GetDIBits(memory, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);

    BITMAPFILEHEADER header = {};
    header.bfType = 0x4D42;  // "BM"
    header.bfOffBits = sizeof header + sizeof info;
    header.bfSize = header.bfOffBits + static_cast<DWORD>(pixels.size());
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return false;
    std::fwrite(&header, sizeof header, 1, out);
    std::fwrite(&info, sizeof info, 1, out);
    std::fwrite(pixels.data(), 1, pixels.size(), out);
    return std::fclose(out) == 0;
}

bool HasVisibleIcon(HWND box) {
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (IsWindowVisible(child) && (GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
            SendMessageW(child, STM_GETICON, 0, 0) != 0) {
            return true;
        }
    }
    return false;
}

void Press(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

class CDriver {
public:
    explicit CDriver(std::vector<std::string> args) : m_args(std::move(args)) {}

    int Run() {
        while (m_next < m_args.size()) {
            const std::string verb = m_args[m_next++];
            std::printf("driver: %s\n", verb.c_str());
            std::fflush(stdout);
            if (!Step(verb)) {
                std::printf("driver: FAILED at %s: %s\n", verb.c_str(), m_error.c_str());
                return 1;
            }
        }
        return 0;
    }

private:
    std::string Arg() { return m_next < m_args.size() ? m_args[m_next++] : std::string(); }
    std::wstring WideArg() {
        const std::string a = Arg();
        return std::wstring(a.begin(), a.end());
    }
    bool Fail(const std::string& why) {
        m_error = why;
        return false;
    }
    bool Main() {
        if (!m_main || !IsWindow(m_main)) m_main = FindTopLevel(kMainCaption);
        return m_main != nullptr;
    }

    bool Step(const std::string& verb) {
        if (verb == "wait-dialog") {
            return WaitFor([this] { return Main(); }) || Fail("no window captioned VEL Download Firmware (1.02)");
        }
        if (!Main()) return Fail("the main dialog is not there");
        if (verb == "click") {
            const int id = std::atoi(Arg().c_str());
            if (!IsWindowEnabled(GetDlgItem(m_main, id))) return Fail("control " + std::to_string(id) + " is disabled");
            Press(m_main, id);
            return true;
        }
        if (verb == "wait-text" || verb == "expect-text") {
            const int id = std::atoi(Arg().c_str());
            const std::wstring want = WideArg();
            auto holds = [&] {
                const std::wstring text = TextOf(GetDlgItem(m_main, id));
                return verb == "wait-text" ? text.compare(0, want.size(), want) == 0 : text == want;
            };
            const bool ok = verb == "wait-text" ? WaitFor(holds) : holds();
            std::printf("driver: control %d reads \"%s\"\n", id, Narrow(TextOf(GetDlgItem(m_main, id))).c_str());
            return ok || Fail("control " + std::to_string(id) + " does not read \"" + Narrow(want) + "\"");
        }
        if (verb == "wait-progress") {
            const LRESULT want = std::atoi(Arg().c_str());
            return WaitFor([&] { return SendDlgItemMessageW(m_main, kProgressControl, PBM_GETPOS, 0, 0) >= want; }) ||
                   Fail("the progress bar stayed below " + std::to_string(want));
        }
        if (verb == "wait-box") {
            const std::wstring text = WideArg();
            const std::string icon = Arg();
            const std::string bitmap = Arg();
            HWND box = nullptr;
            if (!WaitFor([&] { return (box = FindTopLevel(kBoxCaption, m_main)) != nullptr; })) {
                return Fail("no message box captioned TARVOLIN");
            }
            const std::wstring shown = TextOf(GetDlgItem(box, kMessageBoxTextId));
            std::printf("driver: box says \"%s\"\n", Narrow(shown).c_str());
            if (!bitmap.empty() && bitmap != "-" && !SaveBitmap(box, bitmap)) return Fail("cannot save " + bitmap);
            const bool iconShown = HasVisibleIcon(box);
            Press(box, IDOK);
            if (!WaitFor([&] { return !IsWindow(box); })) return Fail("the box stayed after OK");
            if (shown != text) return Fail("the box does not say \"" + Narrow(text) + "\"");
            if (iconShown != (icon == "error")) return Fail("the box's icon is not " + icon);
            return true;
        }
        if (verb == "pick" || verb == "pick-cancel") {
            const std::wstring path = verb == "pick" ? WideArg() : std::wstring();
            HWND picker = nullptr;
            if (!WaitFor([&] { return (picker = FindTopLevel(L"", m_main)) != nullptr; })) {
                return Fail("no file dialog");
            }
            std::printf("driver: file dialog \"%s\"\n", Narrow(TextOf(picker)).c_str());
            if (verb == "pick") {
                HWND name = GetDlgItem(picker, kFileNameCombo);
                if (!name) name = GetDlgItem(picker, kFileNameEdit);
                if (!name) return Fail("the file dialog has no file name field");
                SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
                Press(picker, IDOK);
            } else {
                Press(picker, IDCANCEL);
            }
            return WaitFor([&] { return !IsWindow(picker); }) || Fail("the file dialog stayed");
        }
        if (verb == "about") {
            PostMessageW(m_main, WM_SYSCOMMAND, kAboutCommand, 0);
            HWND about = nullptr;
            if (!WaitFor([&] { return (about = FindTopLevel(kAboutCaption)) != nullptr; })) {
                return Fail("no About box");
            }
            bool versionShown = false;
            for (HWND c = GetWindow(about, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
                versionShown = versionShown || TextOf(c) == kAboutText;
            }
            if (!versionShown) return Fail("the About box lacks its version line");
            Press(about, IDOK);
            return WaitFor([&] { return !IsWindow(about); }) || Fail("the About box stayed after OK");
        }
        if (verb == "enter") {
            // The key goes through the dialog's own loop, which turns Enter
            // into its default command.
            HWND path = GetDlgItem(m_main, kPathControl);
            PostMessageW(path, WM_KEYDOWN, VK_RETURN, 1);
            PostMessageW(path, WM_KEYUP, VK_RETURN, 0xC0000001);
            return true;
        }
        if (verb == "screenshot") {
            const std::string bitmap = Arg();
            return SaveBitmap(m_main, bitmap) || Fail("cannot save " + bitmap);
        }
        if (verb == "close") {
            PostMessageW(m_main, WM_CLOSE, 0, 0);
            return true;
        }
        if (verb == "wait-gone") {
            return WaitFor([this] { return !IsWindow(m_main); }) || Fail("the main dialog is still there");
        }
        return Fail("unknown verb");
    }

    std::vector<std::string> m_args;
    size_t m_next = 0;
    HWND m_main = nullptr;
    std::string m_error;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return CDriver(std::move(args)).Run();
}
