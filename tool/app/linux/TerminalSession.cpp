#include "app/linux/TerminalSession.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace ui {
namespace {

// The signals that end a run: interrupt, termination and a vanished
// terminal close the dialog as Escape does; a size change redraws.
constexpr int kCaughtSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH};
constexpr size_t kCaughtSignalCount = sizeof kCaughtSignals / sizeof kCaughtSignals[0];

constexpr char kEnterAlternateScreen[] = "\x1b[?1049h\x1b[H\x1b[2J";
constexpr char kLeaveAlternateScreen[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

// A lone Escape byte is the Escape key when no sequence follows within this.
constexpr int kEscapeSequenceWaitMs = 50;
constexpr int kWaitForever = -1;
constexpr size_t kReadChunk = 256;
constexpr int kSignalExitBase = 128;

// The write end of the signal pipe for the handler; one session at a time.
volatile sig_atomic_t g_terminalSignalFd = -1;
struct sigaction g_savedActions[kCaughtSignalCount];

void OnSignal(int signalNumber) {
    const int savedErrno = errno;
    const int fd = g_terminalSignalFd;
    if (fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds enough to wake the loop.
        [[maybe_unused]] const ssize_t ignored = write(fd, &number, 1);
    }
    errno = savedErrno;
}

bool MakePipe(int fds[2]) { return pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0; }

void ClosePipe(int fds[2]) {
    for (int i = 0; i < 2; ++i) {
        if (fds[i] >= 0) close(fds[i]);
        fds[i] = -1;
    }
}

// Reads whatever is in a non-blocking pipe.
std::vector<unsigned char> Drain(int fd) {
    std::vector<unsigned char> bytes;
    unsigned char chunk[kReadChunk];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0) {
            bytes.insert(bytes.end(), chunk, chunk + got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return bytes;
    }
}

}  // namespace

CTerminalSession::CTerminalSession(int inputFd, int outputFd) : m_inputFd(inputFd), m_outputFd(outputFd) {
    if (tcgetattr(m_inputFd, &m_savedMode) != 0) return;
    if (!MakePipe(m_wakePipe) || !MakePipe(m_signalPipe)) {
        ClosePipe(m_wakePipe);
        ClosePipe(m_signalPipe);
        return;
    }
    termios raw = m_savedMode;
    // Keys one by one without echo; Ctrl-C and Ctrl-Z arrive as bytes, so an
    // interrupt goes through the dialog's closing sequence and the process is
    // never stopped with the terminal in this mode.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(m_inputFd, TCSANOW, &raw) != 0) {
        ClosePipe(m_wakePipe);
        ClosePipe(m_signalPipe);
        return;
    }
    // Standard error is only taken over when it is this same terminal.
    if (isatty(STDERR_FILENO) == 1 && MakePipe(m_errorPipe)) {
        m_savedErrorFd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        // Writers must never be refused for a moment the loop is busy.
        const int flags = fcntl(m_errorPipe[1], F_GETFL);
        if (m_savedErrorFd < 0 || flags < 0 || fcntl(m_errorPipe[1], F_SETFL, flags & ~O_NONBLOCK) != 0 ||
            dup2(m_errorPipe[1], STDERR_FILENO) < 0) {
            if (m_savedErrorFd >= 0) close(m_savedErrorFd);
            m_savedErrorFd = -1;
            ClosePipe(m_errorPipe);
        }
    }
    g_terminalSignalFd = m_signalPipe[1];
    for (size_t i = 0; i < kCaughtSignalCount; ++i) {
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(kCaughtSignals[i], &action, &g_savedActions[i]);
    }
    m_active = true;
    Write(kEnterAlternateScreen);
}

CTerminalSession::~CTerminalSession() { Restore(); }

void CTerminalSession::Restore() {
    if (!m_active) return;
    m_active = false;
    Write(kLeaveAlternateScreen);
    tcsetattr(m_inputFd, TCSANOW, &m_savedMode);
    for (size_t i = 0; i < kCaughtSignalCount; ++i) sigaction(kCaughtSignals[i], &g_savedActions[i], nullptr);
    g_terminalSignalFd = -1;
    ClosePipe(m_signalPipe);
    if (m_savedErrorFd >= 0) {
        std::fflush(stderr);
        dup2(m_savedErrorFd, STDERR_FILENO);
        close(m_savedErrorFd);
        m_savedErrorFd = -1;
        CollectErrors(nullptr);
        ClosePipe(m_errorPipe);
        // Everything said on standard error during the view, now where it
        // stays readable.
        const std::string said = m_errorText;
        size_t done = 0;
        while (done < said.size()) {
            const ssize_t put = write(STDERR_FILENO, said.data() + done, said.size() - done);
            if (put > 0) {
                done += static_cast<size_t>(put);
            } else if (!(put < 0 && errno == EINTR)) {
                break;
            }
        }
    }
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    ClosePipe(m_wakePipe);
}

void CTerminalSession::ForceExit(int signalNumber) {
    Restore();
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
    // A signal whose default action does not end the process.
    std::_Exit(kSignalExitBase + signalNumber);
}

void CTerminalSession::Wake() {
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    if (m_wakePipe[1] < 0) return;
    const unsigned char byte = 0;
    [[maybe_unused]] const ssize_t ignored = write(m_wakePipe[1], &byte, 1);
}

void CTerminalSession::Wait(CEvents& events) {
    enum { kSignals, kWake, kErrors, kInput, kSlots };
    pollfd fds[kSlots] = {
        {m_signalPipe[0], POLLIN, 0},
        {m_wakePipe[0], POLLIN, 0},
        {m_errorPipe[0], POLLIN, 0},
        {m_inputEnded ? -1 : m_inputFd, POLLIN, 0},
    };
    const int timeout = m_decoder.Pending() ? kEscapeSequenceWaitMs : kWaitForever;
    const int ready = poll(fds, kSlots, timeout);
    if (ready < 0) return;  // EINTR: the signal pipe has the news
    if (ready == 0) {
        m_decoder.Flush(events.keys);
        return;
    }
    if (fds[kSignals].revents & POLLIN) {
        for (unsigned char number : Drain(m_signalPipe[0])) events.signals.push_back(number);
    }
    if (fds[kWake].revents & POLLIN) Drain(m_wakePipe[0]);
    if (fds[kErrors].revents & POLLIN) CollectErrors(&events.errorLines);
    if (fds[kInput].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
        char chunk[kReadChunk];
        const ssize_t got = read(m_inputFd, chunk, sizeof chunk);
        if (got > 0) {
            m_decoder.Feed(chunk, static_cast<size_t>(got), events.keys);
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            m_inputEnded = true;
        }
    }
    events.inputEnded = m_inputEnded;
}

void CTerminalSession::CollectErrors(std::vector<std::string>* lines) {
    if (m_errorPipe[0] < 0) return;
    const std::vector<unsigned char> bytes = Drain(m_errorPipe[0]);
    m_errorText.append(bytes.begin(), bytes.end());
    if (!lines) return;
    for (size_t end; (end = m_errorText.find('\n', m_errorTextShown)) != std::string::npos;) {
        lines->push_back(m_errorText.substr(m_errorTextShown, end - m_errorTextShown));
        m_errorTextShown = end + 1;
    }
}

void CTerminalSession::Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = write(m_outputFd, bytes.data() + done, bytes.size() - done);
        if (put > 0) {
            done += static_cast<size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else {
            return;  // the terminal is gone; nothing is left to show it to
        }
    }
}

int CTerminalSession::Columns() const {
    winsize size{};
    if (ioctl(m_outputFd, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

}  // namespace ui
