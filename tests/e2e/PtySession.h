// A program run on a pseudo-terminal of its own: the test types keys into it
// and reads what it draws. Every wait is for a condition, bounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <utmp.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

class CPtySession {
public:
    static constexpr unsigned short kRows = 30;
    static constexpr unsigned short kColumns = 100;

    CPtySession() = default;
    CPtySession(const CPtySession&) = delete;
    CPtySession& operator=(const CPtySession&) = delete;
    ~CPtySession() {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0) close(m_master);
    }

    // Starts `program` in `workDir` with the pseudo-terminal as its standard
    // input, output and error. The terminal's mode before the start is kept.
    bool Start(const std::string& program, const std::string& workDir) {
        winsize size{};
        size.ws_row = kRows;
        size.ws_col = kColumns;
        int slave = -1;
        if (openpty(&m_master, &slave, nullptr, nullptr, &size) != 0) return false;
        // Read before the program can change it.
        const bool modeRead = tcgetattr(slave, &m_initialMode) == 0;
        m_pid = fork();
        if (m_pid < 0) {
            close(slave);
            return false;
        }
        if (m_pid == 0) {
            close(m_master);
            if (login_tty(slave) != 0 || chdir(workDir.c_str()) != 0) _exit(kChildSetupFailed);
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(kChildSetupFailed);
        }
        close(slave);
        return modeRead;
    }

    void Type(const std::string& keys) {
        size_t done = 0;
        while (done < keys.size()) {
            const ssize_t put = write(m_master, keys.data() + done, keys.size() - done);
            if (put <= 0 && errno != EINTR) return;
            if (put > 0) done += static_cast<size_t>(put);
        }
    }
    void Signal(int signalNumber) { kill(m_pid, signalNumber); }

    // Reads until `pattern` matches output that came after the last match;
    // false when the bound passed or the program ended first.
    bool WaitFor(const std::string& pattern, std::chrono::milliseconds bound) {
        const std::regex re(pattern);
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            std::smatch match;
            const std::string fresh = m_output.substr(m_searchFrom);
            if (std::regex_search(fresh, match, re)) {
                m_searchFrom += static_cast<size_t>(match.position(0) + match.length(0));
                return true;
            }
            if (!ReadSome(deadline)) return false;
        }
    }
    // Waits for the program to end while draining what it still draws.
    bool WaitForExit(std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!m_exited) {
            ReadSome(deadline);
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_exited = true;
                m_status = status;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
        }
        while (ReadSome(std::chrono::steady_clock::now())) {
        }
        return true;
    }

    const std::string& Output() const { return m_output; }
    // Output since the last match of WaitFor.
    std::string Fresh() const { return m_output.substr(m_searchFrom); }
    int Status() const { return m_status; }
    // True when the terminal is back in the mode it had before the start.
    bool ModeRestored() const {
        termios now{};
        if (tcgetattr(m_master, &now) != 0) return false;
        return now.c_lflag == m_initialMode.c_lflag && now.c_iflag == m_initialMode.c_iflag &&
               now.c_cc[VMIN] == m_initialMode.c_cc[VMIN] && now.c_cc[VTIME] == m_initialMode.c_cc[VTIME];
    }

private:
    static constexpr int kChildSetupFailed = 127;
    static constexpr int kReadSliceMs = 100;

    // Reads what is there, waiting at most until `deadline` (and at most one
    // slice) for something to come; false when nothing more will come or the
    // deadline has passed.
    bool ReadSome(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                 std::chrono::steady_clock::now());
        const int timeout = static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), kReadSliceMs)));
        pollfd fd{m_master, POLLIN, 0};
        const int ready = poll(&fd, 1, timeout);
        if (ready > 0) {
            char chunk[4096];
            const ssize_t got = read(m_master, chunk, sizeof chunk);
            if (got > 0) {
                m_output.append(chunk, static_cast<size_t>(got));
                return true;
            }
            // EIO: the program and every copy of its terminal are gone.
            if (got < 0 && errno == EINTR) return true;
            return false;
        }
        return ready == 0 && left.count() > 0;
    }

    pid_t m_pid = -1;
    int m_master = -1;
    termios m_initialMode{};
    std::string m_output;
    size_t m_searchFrom = 0;
    bool m_exited = false;
    int m_status = 0;
};
