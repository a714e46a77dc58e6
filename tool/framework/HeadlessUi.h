// The user interface port without a screen: real threads with real queues,
// and dialog windows that record what their behaviour tells them. Messages
// posted to a window wait in its queue until the owner pumps them, on the
// owner's thread, as a window's messages are handled on the thread that
// created it. Tests drive dialogs through it; so can a front end that draws
// the recorded state itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/Dialog.h"
#include "framework/IUiPort.h"

namespace ui {

// A queue of posted messages, shared by the poster and the taker.
class CMessageQueue {
public:
    void Post(const CMessage& message);
    // Waits for the next message; false when none came within `timeout`.
    bool Take(CMessage& message, std::chrono::milliseconds timeout);
    // Takes the next message if one is there.
    bool TryTake(CMessage& message);

private:
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<CMessage> m_messages;
};

class CHeadlessWindow : public IDialogWindow {
public:
    struct Control {
        bool enabled = true;
        std::wstring text;
        int check = 0;
        int progress = 0;
    };
    struct Box {
        std::wstring text;
        std::wstring caption;
        MessageBoxIcon icon;
    };

    CHeadlessWindow(WindowId id, CDialog& dialog) : m_id(id), m_dialog(dialog) {}

    WindowId Id() const override { return m_id; }
    void EnableControl(int controlId, bool enable) override { controls[controlId].enabled = enable; }
    void SetControlText(int controlId, const std::wstring& text) override { controls[controlId].text = text; }
    std::wstring GetControlText(int controlId) override { return controls[controlId].text; }
    int GetCheck(int controlId) override { return controls[controlId].check; }
    void SetCheck(int controlId, int state) override { controls[controlId].check = state; }
    void SetProgressPos(int controlId, int position) override;
    int ShowMessageBox(const std::wstring& text, const std::wstring& caption, MessageBoxIcon icon) override;
    bool AppendSystemMenuItem(uint32_t command, const std::wstring& text) override;
    void SetIcons(IconHandle icon) override { this->icon = icon; }
    bool IsMinimised() override { return minimised; }
    void PaintIconCentred(IconHandle icon) override { paintedIcons.push_back(icon); }
    void EndDialog(intptr_t result) override { endResult = result; }

    CDialog& Dialog() { return m_dialog; }
    CMessageQueue& Queue() { return m_queue; }

    // What the dialog told its window.
    std::map<int, Control> controls;
    std::vector<Box> boxes;
    std::vector<std::pair<uint32_t, std::wstring>> systemMenu;
    std::vector<int> progressHistory;
    std::vector<IconHandle> paintedIcons;
    IconHandle icon = nullptr;
    bool minimised = false;
    std::optional<intptr_t> endResult;
    bool destroyed = false;
    // Every message the window handled from its queue, in order.
    std::vector<CMessage> handled;
    // Called while a message box is up; its answer is the button pressed
    // (IDOK when unset).
    std::function<int(const Box&)> onMessageBox;

private:
    WindowId m_id;
    CDialog& m_dialog;
    CMessageQueue m_queue;
};

class CHeadlessUi : public IUiPort {
public:
    CHeadlessUi();
    // Asks every thread still running to quit and waits for it.
    ~CHeadlessUi() override;

    void InitApplication(const std::wstring& settingsRoot) override;
    bool StartThread(CMsgThread& thread) override;
    bool PostToThread(ThreadId thread, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    bool PostToWindow(WindowId window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    intptr_t RunModal(CDialog& dialog, WindowId owner) override;
    std::wstring LoadResString(int id) override;
    IconHandle LoadAppIcon(int id) override;
    bool PickOpenFile(const CFilePickRequest& request, WindowId owner, std::wstring& path) override;

    // Creates the dialog's window and initialises the dialog; the caller then
    // drives it with Send and Pump.
    CHeadlessWindow& Open(CDialog& dialog);
    // Creates the dialog's window without initialising the dialog: messages
    // posted to it only queue up, for a caller that takes them itself.
    CHeadlessWindow& Attach(CDialog& dialog);
    // Hands one message straight to the dialog, as the system does with
    // input; destroys the window once the dialog has ended.
    intptr_t Send(CHeadlessWindow& window, uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
    // A button press.
    void Click(CHeadlessWindow& window, int controlId);
    // Handles the window's posted messages until `done` holds or the window
    // is destroyed; false when `timeout` passed first.
    bool PumpUntil(CHeadlessWindow& window, const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Waits for every started thread to end; false when one is still running
    // after `timeout`.
    bool JoinThreads(std::chrono::milliseconds timeout);

    // The string table and icons the port serves.
    std::map<int, std::wstring> strings;
    // Runs a dialog started with RunModal once it is initialised (the About
    // box, or a main dialog run by the application); unset, a dialog with an
    // owner is ended with IDOK at once.
    std::function<void(CHeadlessWindow&)> onModal;
    // Sees every message posted to a window, on the posting thread, at the
    // moment it is posted.
    std::function<void(WindowId, const CMessage&)> onWindowPost;
    // The file picker's answer: a path, or nothing for Cancel.
    std::optional<std::wstring> pickAnswer;

    // What the port was asked, for tests.
    std::vector<std::wstring> settingsRoots;
    std::vector<CFilePickRequest> pickRequests;
    std::vector<int> modalTemplates;
    // Thread messages posted, in order (guarded: posted from any thread).
    std::vector<CMessage> ThreadPosts();
    int startedThreads = 0;
    // Set to make the next StartThread fail.
    bool failThreadStart = false;

private:
    struct ThreadSlot {
        std::shared_ptr<CMessageQueue> queue;
        bool ended = false;
    };
    void Destroy(CHeadlessWindow& window);

    std::mutex m_mutex;
    std::condition_variable m_threadEnded;
    std::map<ThreadId, ThreadSlot> m_threads;
    std::vector<std::thread> m_systemThreads;
    std::map<WindowId, CHeadlessWindow*> m_windows;
    std::vector<std::unique_ptr<CHeadlessWindow>> m_ownedWindows;
    std::vector<CMessage> m_threadPosts;
    ThreadId m_nextThreadId = 1;
    WindowId m_nextWindowId = 1;
    int m_icon = 0;
};

}  // namespace ui
