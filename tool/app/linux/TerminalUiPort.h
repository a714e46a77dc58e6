// The user interface port on a text terminal. Threads, queues and the
// dialog's window state are the headless port's; this port draws that state
// as a text view, turns keys into the dialog's button presses, and stands in
// for the system's message boxes (a line dismissed with Enter) and file-open
// dialog (a typed path). The behaviour stays in the dialog and the worker.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/linux/TerminalSession.h"
#include "app/linux/TerminalView.h"
#include "framework/HeadlessUi.h"

namespace ui {

class CTerminalUi : public CHeadlessUi {
public:
    CTerminalUi(int inputFd, int outputFd);

    // True when keys can be read from `inputFd` and the view drawn on
    // `outputFd`: both are terminals.
    static bool HasTerminal(int inputFd, int outputFd);

    bool PostToWindow(WindowId window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    // Runs the main dialog on the terminal until it ends. Dialogs owned by
    // another (the About box) are not offered on a terminal.
    intptr_t RunModal(CDialog& dialog, WindowId owner) override;
    // The result texts; the system menu's About item has no counterpart here.
    std::wstring LoadResString(int id) override;
    IconHandle LoadAppIcon(int id) override { return nullptr; }
    bool PickOpenFile(const CFilePickRequest& request, WindowId owner, std::wstring& path) override;

private:
    // A prompt while it is open: the line shown, and how it ended.
    struct CActivePrompt {
        CPromptLine line;
        bool ended = false;
        bool accepted = false;
        std::wstring chosen;  // the picker's path once accepted
    };

    // Handles posted messages and keys until `done` holds or the window is
    // gone; the top prompt, if any, takes the keys.
    void RunLoop(const std::function<bool()>& done);
    void PumpPosted();
    void Draw();
    void OnMainKey(const CKey& key);
    void OnPromptKey(CActivePrompt& prompt, const CKey& key);
    // Interrupt, termination, or a terminal that has gone: the dialog closes
    // as it does for Escape, with no operator left to answer a prompt; a
    // second one while it waits for the worker ends the process at once.
    void OnInterrupt(int signalNumber);
    void RequestClose();
    void EndAllPrompts();
    int ShowBox(const CHeadlessWindow::Box& box);
    // The path the picker's typed text names, or an empty path with `hint`
    // saying why it cannot be taken.
    std::wstring ResolvePicked(const std::string& typed, const CFilePickRequest& request, std::string& hint);

    int m_inputFd;
    int m_outputFd;
    CTerminalSession* m_pSession = nullptr;
    std::mutex m_sessionMutex;
    CHeadlessWindow* m_pWindow = nullptr;
    // Open prompts, innermost last: a box can open over the picker, since the
    // dialog keeps handling the worker's messages while the picker is open.
    std::vector<CActivePrompt*> m_prompts;
    std::string m_title;
    std::string m_lastFrame;
    std::string m_note;
    // An interrupt asked for the close; it is sent once no prompt is open.
    bool m_closeRequested = false;
    // The dialog was asked to close; it now waits for the worker.
    bool m_closing = false;
    // An interrupt asked for the close: prompts end unanswered from then on.
    bool m_unattended = false;
    // The picker's request while it is open.
    const CFilePickRequest* m_pPickRequest = nullptr;
    // The terminal has nothing more to give; noticed once.
    bool m_inputGone = false;
    // Keys read but not yet handled: typed ahead of a prompt that opens or
    // closes in between, they go to whatever is on top when their turn comes.
    std::deque<CKey> m_pendingKeys;
};

}  // namespace ui
