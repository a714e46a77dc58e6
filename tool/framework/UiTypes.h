// Values the tool's windowing layer shares with the system it runs on: window
// and thread identities, the system's own message codes and command IDs.
// They mirror the values of the Windows user interface, which the tool's
// messages and resources are defined against.
#pragma once

#include <cstdint>

namespace ui {

// A window as the system knows it (its handle value on Windows).
using WindowId = uintptr_t;
// A thread with a message queue (its thread ID on Windows).
using ThreadId = uint32_t;
// An icon loaded from the program's resources.
using IconHandle = void*;

constexpr WindowId kNoWindow = 0;
constexpr ThreadId kNoThread = 0;

// System messages the tool handles or sends.
constexpr uint32_t kWmDestroy = 0x0002;
constexpr uint32_t kWmPaint = 0x000F;
constexpr uint32_t kWmQuit = 0x0012;
constexpr uint32_t kWmQueryDragIcon = 0x0037;
constexpr uint32_t kWmInitDialog = 0x0110;
constexpr uint32_t kWmCommand = 0x0111;
constexpr uint32_t kWmSysCommand = 0x0112;

// WM_COMMAND: the notification code is the high word of wParam, the control
// ID its low word.
constexpr uint32_t kBnClicked = 0;
constexpr uintptr_t CommandParam(uint32_t controlId, uint32_t notifyCode) {
    return (static_cast<uintptr_t>(notifyCode & 0xFFFFu) << 16) | (controlId & 0xFFFFu);
}
constexpr uint32_t CommandControlId(uintptr_t wParam) { return static_cast<uint32_t>(wParam & 0xFFFFu); }
constexpr uint32_t CommandNotifyCode(uintptr_t wParam) { return static_cast<uint32_t>((wParam >> 16) & 0xFFFFu); }

// The dialog manager's command IDs: Enter gives IDOK when no button is the
// default one; Escape, the close box and the system menu's Close give IDCANCEL.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

// WM_SYSCOMMAND: the system uses the low four bits of the command itself.
constexpr uintptr_t kSysCommandMask = 0xFFF0u;

enum class MessageBoxIcon { None, Error };

// A posted message as a queue holds it.
struct CMessage {
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

}  // namespace ui
