// The terminal while the dialog owns it: keys without line editing or echo,
// the alternate screen, and the signals that end a run turned into events of
// the dialog's loop. Text the program writes on standard error meanwhile
// (the hint about readers it may not use) would land in the middle of the
// view and vanish with the alternate screen, so it is collected: the view
// shows it, and it is written out again once the terminal is back. Everything is put back when the session ends, however
// the dialog ended; a signal the dialog cannot wait for (ForceExit) puts it
// back before the process goes.
#pragma once

#include <termios.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "app/linux/TerminalView.h"

namespace ui {

class CTerminalSession {
public:
    CTerminalSession(int inputFd, int outputFd);
    ~CTerminalSession();
    CTerminalSession(const CTerminalSession&) = delete;
    CTerminalSession& operator=(const CTerminalSession&) = delete;

    // False when the terminal could not be taken over; nothing was changed then.
    bool Active() const { return m_active; }

    // Wakes a Wait in progress or the next one; safe from any thread and
    // after the session has ended (it then does nothing).
    void Wake();

    // Waits for input, a signal or a Wake, and hands over what came.
    // `inputEnded` turns true once the terminal has nothing more to give
    // (end of input or an error); it is not waited on afterwards.
    struct CEvents {
        std::vector<CKey> keys;
        std::vector<int> signals;
        std::vector<std::string> errorLines;  // standard error, line by line
        bool inputEnded = false;
    };
    void Wait(CEvents& events);

    void Write(const std::string& bytes);
    // The terminal's width in columns; 0 when unknown.
    int Columns() const;

    // Puts the terminal back and ends the process by `signalNumber` with the
    // system's default action, as if the dialog had never caught it.
    [[noreturn]] void ForceExit(int signalNumber);

private:
    void Restore();
    // Takes what standard error received; complete lines go to `lines`.
    void CollectErrors(std::vector<std::string>* lines);

    int m_inputFd;
    int m_outputFd;
    bool m_active = false;
    bool m_inputEnded = false;
    termios m_savedMode{};
    int m_wakePipe[2] = {-1, -1};
    int m_signalPipe[2] = {-1, -1};
    // Standard error while the session runs, and the real one it replaces.
    int m_errorPipe[2] = {-1, -1};
    int m_savedErrorFd = -1;
    std::string m_errorText;
    size_t m_errorTextShown = 0;
    std::mutex m_wakeMutex;
    CKeyDecoder m_decoder;
};

}  // namespace ui
