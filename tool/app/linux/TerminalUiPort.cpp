/*
 * Runs the tool's main dialog on a text terminal, on top of the headless port's window state and
 * message queue. RunModal opens a terminal session and registers it, so that a PostToWindow from
 * another thread can wake the wait. It then drives RunLoop until the window is destroyed. Each
 * pass delivers posted messages, hands queued keys to the innermost prompt or the main view,
 * redraws only when the composed frame changed, and blocks in the session for keys, signals and
 * error lines. Message boxes and the file picker push a prompt and run a nested RunLoop until it
 * ends; the first interrupt starts a close, a later one forces the exit.
 */
#include "app/linux/TerminalUiPort.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "app/ToolPorts.h"
#include "app/win32/resource.h"
#include "flash/ResultCodes.h"
#include "framework/Dialog.h"
#include "ui/DialogTexts.h"

namespace ui {
namespace {

// RunModal's result when the dialog cannot be shown here, and also when the window went away
// without an end result.
constexpr intptr_t kNotCreated = -1;
// A signal number that stands for the terminal going away (end of input).
constexpr int kInputGoneSignal = SIGHUP;
// UTF-8 continuation bytes look like 10xxxxxx.
constexpr unsigned char kContinuationMask = 0xC0;
constexpr unsigned char kContinuationBits = 0x80;

// All text drawn or compared on the terminal goes through the tool's text service in this
// direction; FromTerminal is used only for the picked path.
std::string ToTerminal(const std::wstring& text) { return ordwen::GetToolPorts().text->WideToAnsi(text); }
std::wstring FromTerminal(const std::string& text) { return ordwen::GetToolPorts().text->AnsiToWide(text); }

// Drops one whole UTF-8 character: continuation bytes go first, then the lead byte. For "aé" (a,
// 0xC3, 0xA9), 0xA9 & 0xC0 is 0x80, so it goes; 0xC3 & 0xC0 is 0xC0, so the loop stops and the
// last pop leaves "a". An empty string stays empty.
void EraseLastCharacter(std::string& text) {
    while (!text.empty() &&
           (static_cast<unsigned char>(text.back()) & kContinuationMask) == kContinuationBits) {
        text.pop_back();
    }
    if (!text.empty()) text.pop_back();
}

}  // namespace

CTerminalUi::CTerminalUi(int inputFd, int outputFd) : m_inputFd(inputFd), m_outputFd(outputFd) {}

// isatty returns 1 only for a terminal descriptor, and both ends must be one.
bool CTerminalUi::HasTerminal(int inputFd, int outputFd) { return isatty(inputFd) == 1 && isatty(outputFd) == 1; }

bool CTerminalUi::PostToWindow(WindowId window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // The message is queued before the wake-up, so the woken loop finds it.
    const bool posted = CHeadlessUi::PostToWindow(window, message, wParam, lParam);
    // m_pSession is set and cleared by RunModal on the dialog's thread while PostToWindow may run
    // on another, so both sides take this lock.
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    if (m_pSession) m_pSession->Wake();
    return posted;
}

// Each byte of the result text becomes one wide character.
std::wstring CTerminalUi::LoadResString(int id) {
    const std::string text = ResultText(id);
    return std::wstring(text.begin(), text.end());
}

intptr_t CTerminalUi::RunModal(CDialog& dialog, WindowId owner) {
    // Only an ownerless dialog is shown, and only one at a time: a second RunModal while a window
    // is open returns kNotCreated.
    if (owner != kNoWindow || m_pWindow) return kNotCreated;
    CTerminalSession session(m_inputFd, m_outputFd);
    if (!session.Active()) return kNotCreated;
    {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        // Registered before the dialog opens, so a message posted during its start-up already
        // wakes this session.
        m_pSession = &session;
    }
    m_title = ToTerminal(ProgramNameFromPath(ordwen::GetToolPorts().module->GetExecutablePath()));
    CHeadlessWindow& window = Open(dialog);
    m_pWindow = &window;
    // The dialog's message boxes become prompts that run a nested loop inside this one.
    window.onMessageBox = [this](const CHeadlessWindow::Box& box) { return ShowBox(box); };
    RunLoop([&window] { return window.destroyed; });
    const intptr_t result = window.endResult.value_or(kNotCreated);
    m_pWindow = nullptr;
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    // Cleared under the lock before `session` goes out of scope, so a late PostToWindow cannot
    // wake a destroyed session.
    m_pSession = nullptr;
    return result;
}

void CTerminalUi::RunLoop(const std::function<bool()>& done) {
    for (;;) {
        PumpPosted();
        // done() is checked before each key, so keys typed ahead stay queued once a nested prompt
        // ends. For example, with Enter then 'd' queued under a box, Enter ends the box and 'd' is
        // left for the outer loop's main view.
        while (!m_pendingKeys.empty() && !done() && !m_pWindow->destroyed) {
            const CKey key = m_pendingKeys.front();
            m_pendingKeys.pop_front();
            // The Ctrl-C byte is handled as if SIGINT had arrived.
            if (key.kind == KeyKind::Interrupt) {
                OnInterrupt(SIGINT);
            } else if (!m_prompts.empty()) {
                OnPromptKey(*m_prompts.back(), key);
            } else {
                OnMainKey(key);
            }
            PumpPosted();
        }
        if (done() || m_pWindow->destroyed) return;
        // Only the main view sends the close an interrupt asked for, once
        // every prompt has unwound.
        if (m_closeRequested && m_prompts.empty() && !m_closing) {
            // The loop goes round again so that the cancel's posted effects are pumped and done()
            // is checked before anything is drawn.
            RequestClose();
            continue;
        }
        Draw();

        CTerminalSession::CEvents events;
        // Blocks until keys, a signal, end of input or an error line arrive, or until
        // PostToWindow's Wake ends the wait.
        m_pSession->Wait(events);
        for (int signalNumber : events.signals) {
            // A new size only needs the next frame drawn in full.
            if (signalNumber == SIGWINCH) {
                // An empty last frame makes Draw's comparison fail, so the whole frame is written
                // even though its text is unchanged.
                m_lastFrame.clear();
            } else {
                OnInterrupt(signalNumber);
            }
        }
        // End of input is acted on once; when the dialog is already closing, it only records the
        // state.
        if (events.inputEnded && !m_inputGone) {
            m_inputGone = true;
            if (!m_closing) OnInterrupt(kInputGoneSignal);
        }
        // Only the newest error line is kept, as the view's note.
        if (!events.errorLines.empty()) m_note = events.errorLines.back();
        m_pendingKeys.insert(m_pendingKeys.end(), events.keys.begin(), events.keys.end());
    }
}

void CTerminalUi::PumpPosted() {
    CMessage message;
    // The window can be destroyed by a message handled here, so the check comes before every take,
    // not just once.
    while (!m_pWindow->destroyed && m_pWindow->Queue().TryTake(message)) {
        Send(*m_pWindow, message.message, message.wParam, message.lParam);
    }
}

// Reads the headless controls by their resource ids and writes the frame only when it differs from
// the last one written, so a wake that changes nothing writes nothing.
void CTerminalUi::Draw() {
    auto& controls = m_pWindow->controls;
    CScreenState state;
    state.title = m_title;
    state.revision = ToTerminal(controls[IDC_REVISION_INFO].text);
    state.path = ToTerminal(controls[IDC_FW_PATH].text);
    state.progress = controls[IDC_PROGRESS].progress;
    state.downloadEnabled = controls[IDC_DOWNLOAD].enabled;
    state.revisionEnabled = controls[IDC_GET_REVISION].enabled;
    state.browseEnabled = controls[IDC_BROWSE].enabled;
    state.closing = m_closing;
    state.note = m_note;
    // Points into a prompt living on ShowBox's or PickOpenFile's stack; this is valid because
    // state is used and dropped within this call.
    state.prompt = m_prompts.empty() ? nullptr : &m_prompts.back()->line;
    state.columns = m_pSession->Columns();
    std::string frame = ComposeScreen(state);
    if (frame == m_lastFrame) return;
    m_pSession->Write(frame);
    m_lastFrame = std::move(frame);
}

// Escape and q both ask for the close only once; letters match in either case, and any other key
// is ignored in the main view.
void CTerminalUi::OnMainKey(const CKey& key) {
    if (key.kind == KeyKind::Escape) {
        if (!m_closing) RequestClose();
        return;
    }
    if (key.kind == KeyKind::Enter) {
        // Enter goes to the dialog's OK action, as it does in the window.
        Send(*m_pWindow, kWmCommand, CommandParam(kIdOk, kBnClicked));
        return;
    }
    if (key.kind != KeyKind::Char) return;
    switch (key.byte) {
        case 'd':
        case 'D':
            Click(*m_pWindow, IDC_DOWNLOAD);
            break;
        case 'r':
        case 'R':
            Click(*m_pWindow, IDC_GET_REVISION);
            break;
        case 'f':
        case 'F':
            Click(*m_pWindow, IDC_BROWSE);
            break;
        case 'q':
        case 'Q':
            if (!m_closing) RequestClose();
            break;
        default:
            break;
    }
}

void CTerminalUi::OnPromptKey(CActivePrompt& prompt, const CKey& key) {
    CPromptLine& line = prompt.line;
    // A box ends accepted on any of its keys, and other keys are ignored while it is up.
    if (line.kind == CPromptLine::Kind::Box) {
        // The box has one button, OK: Enter, Space and Escape all press it.
        if (key.kind == KeyKind::Enter || key.kind == KeyKind::Escape ||
            (key.kind == KeyKind::Char && key.byte == ' ')) {
            prompt.ended = true;
            prompt.accepted = true;
        }
        return;
    }
    switch (key.kind) {
        case KeyKind::Char:
            // Bytes are appended one per key, so a multi-byte character builds up over several
            // keys.
            line.text += key.byte;
            line.hint.clear();
            break;
        case KeyKind::Backspace:
            EraseLastCharacter(line.text);
            line.hint.clear();
            break;
        case KeyKind::ClearLine:
            line.text.clear();
            line.hint.clear();
            break;
        case KeyKind::Escape:
            prompt.ended = true;
            break;
        case KeyKind::Enter:
            // Nothing typed: as Cancel, the current path stays.
            if (line.text.empty()) {
                prompt.ended = true;
                break;
            }
            // When ResolvePicked refuses the text, it returns empty and sets the hint; the prompt
            // stays open for the operator to edit the path.
            prompt.chosen = ResolvePicked(line.text, *m_pPickRequest, line.hint);
            if (!prompt.chosen.empty()) {
                prompt.ended = true;
                prompt.accepted = true;
            }
            break;
        case KeyKind::Interrupt:
            break;
    }
}

void CTerminalUi::OnInterrupt(int signalNumber) {
    if (m_closing || m_unattended) {
        // The operator will not wait for the worker's step: go now, with the
        // terminal as it was. config.ini is not written on this path.
        if (signalNumber != kInputGoneSignal || !m_inputGone) m_pSession->ForceExit(signalNumber);
        return;
    }
    // First interrupt: prompts end unaccepted, so a box still returns OK and the picker returns
    // false. The close itself waits in RunLoop until every nested prompt has unwound.
    m_unattended = true;
    m_closeRequested = true;
    EndAllPrompts();
}

void CTerminalUi::EndAllPrompts() {
    for (CActivePrompt* prompt : m_prompts) prompt->ended = true;
}

void CTerminalUi::RequestClose() {
    // Set before the synchronous Send, so keys and interrupts handled during the cancel already
    // see the close in progress.
    m_closing = true;
    Send(*m_pWindow, kWmCommand, CommandParam(kIdCancel, kBnClicked));
}

int CTerminalUi::ShowBox(const CHeadlessWindow::Box& box) {
    // With no operator to answer, or no window, the box is skipped and reported as OK; its return
    // is OK in every case.
    if (m_unattended || !m_pWindow) return kIdOk;
    CActivePrompt prompt;
    prompt.line.kind = CPromptLine::Kind::Box;
    prompt.line.text = ToTerminal(box.text);
    prompt.line.caption = ToTerminal(box.caption);
    prompt.line.error = box.icon == MessageBoxIcon::Error;
    m_prompts.push_back(&prompt);
    RunLoop([&prompt] { return prompt.ended; });
    m_prompts.pop_back();
    return kIdOk;
}

bool CTerminalUi::PickOpenFile(const CFilePickRequest& request, WindowId, std::wstring& path) {
    if (m_unattended || !m_pWindow) return false;
    CActivePrompt prompt;
    prompt.line.kind = CPromptLine::Kind::Pick;
    // Read by OnPromptKey's Enter handling while this picker is the prompt taking keys.
    m_pPickRequest = &request;
    m_prompts.push_back(&prompt);
    RunLoop([&prompt] { return prompt.ended; });
    m_prompts.pop_back();
    m_pPickRequest = nullptr;
    if (!prompt.accepted) return false;
    path = prompt.chosen;
    return true;
}

std::wstring CTerminalUi::ResolvePicked(const std::string& typed, const CFilePickRequest& request,
                                        std::string& hint) {
    namespace fs = std::filesystem;
    std::string text = typed;
    // The shell is not there to expand "~", so the picker does.
    const char* home = std::getenv("HOME");
    // Only "~" and "~/..." are expanded; "~name" and a tilde with HOME unset are kept as typed.
    // With HOME=/home/op, "~/fw" becomes "/home/op/fw".
    if (home && (text == "~" || text.rfind("~/", 0) == 0)) text = home + text.substr(1);
    // Filesystem calls report failure through `error` instead of throwing, and a failed check
    // counts as false.
    std::error_code error;
    fs::path path(text);
    if (path.is_relative()) path = fs::current_path(error) / path;
    // Removes "." and ".." parts: "/tmp/a/../fw" becomes "/tmp/fw".
    path = path.lexically_normal();
    if (fs::is_directory(path, error)) {
        hint = "That is a folder: " + path.string();
        return {};
    }
    // A name typed without an extension gets the default one, unless a file
    // of exactly that name is there.
    if (!path.has_extension() && !request.defaultExtension.empty() && !fs::exists(path, error)) {
        // With default extension L"bin" and no file named "/tmp/fw", the path becomes
        // "/tmp/fw.bin".
        path += "." + ToTerminal(request.defaultExtension);
    }
    // The file need not exist (a wrong one gives the dialog's load failure),
    // but its folder must.
    if (!fs::is_directory(path.parent_path(), error)) {
        // The parent of a path in the root is "/", which passes this check.
        hint = "No such folder: " + path.parent_path().string();
        return {};
    }
    return FromTerminal(path.string());
}

}  // namespace ui
