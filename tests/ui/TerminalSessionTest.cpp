// The terminal session on a pseudo-terminal of this test program: the mode
// and the signal handlers it takes over and gives back, and standard error,
// which it keeps out of the view and writes out again afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "app/linux/TerminalSession.h"

namespace {

// Every wait is for something to arrive; this bounds it.
constexpr int kGenerousWaitMs = 10000;

class TerminalSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&m_master, &m_slave, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(tcgetattr(m_slave, &m_before), 0);
        // Standard error is this terminal, as it is for an operator.
        m_savedError = dup(STDERR_FILENO);
        ASSERT_GE(dup2(m_slave, STDERR_FILENO), 0);
    }
    void TearDown() override {
        dup2(m_savedError, STDERR_FILENO);
        close(m_savedError);
        close(m_slave);
        close(m_master);
    }

    // What the terminal shows, read until `text` has come or the bound passed.
    std::string ScreenUntil(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousWaitMs);
        while (m_screen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{m_master, POLLIN, 0};
            if (poll(&fd, 1, kGenerousWaitMs) <= 0) break;
            char chunk[1024];
            const ssize_t got = read(m_master, chunk, sizeof chunk);
            if (got <= 0) break;
            m_screen.append(chunk, static_cast<size_t>(got));
        }
        return m_screen;
    }
    bool ModeIsAsBefore() {
        termios now{};
        return tcgetattr(m_slave, &now) == 0 && now.c_lflag == m_before.c_lflag && now.c_iflag == m_before.c_iflag;
    }

    int m_master = -1;
    int m_slave = -1;
    int m_savedError = -1;
    termios m_before{};
    std::string m_screen;
};

TEST_F(TerminalSessionTest, StandardErrorDuringTheViewIsShownThenWrittenOutAfterTheTerminalIsBack) {
    {
        ui::CTerminalSession session(m_slave, m_slave);
        ASSERT_TRUE(session.Active());
        termios during{};
        ASSERT_EQ(tcgetattr(m_slave, &during), 0);
        EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);

        std::fprintf(stderr, "tarvolin: no access to /dev/sdb\npartial");
        ui::CTerminalSession::CEvents events;
        for (int i = 0; i < kGenerousWaitMs && events.errorLines.empty(); ++i) session.Wait(events);
        ASSERT_EQ(events.errorLines.size(), 1u);
        EXPECT_EQ(events.errorLines[0], "tarvolin: no access to /dev/sdb");
    }
    EXPECT_TRUE(ModeIsAsBefore());
    const std::string screen = ScreenUntil("partial");
    const size_t viewLeft = screen.find("\x1b[?1049l");
    const size_t hint = screen.find("tarvolin: no access to /dev/sdb");
    ASSERT_NE(viewLeft, std::string::npos) << screen;
    ASSERT_NE(hint, std::string::npos) << screen;
    EXPECT_GT(hint, viewLeft) << "the text must outlast the alternate screen";
    EXPECT_NE(screen.find("partial", hint), std::string::npos) << "an unfinished line is not lost";
}

TEST_F(TerminalSessionTest, SignalsBecomeEventsAndTheirHandlersAreGivenBack) {
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &before), 0);
    {
        ui::CTerminalSession session(m_slave, m_slave);
        ASSERT_TRUE(session.Active());
        std::raise(SIGTERM);
        ui::CTerminalSession::CEvents events;
        for (int i = 0; i < kGenerousWaitMs && events.signals.empty(); ++i) session.Wait(events);
        ASSERT_EQ(events.signals.size(), 1u);
        EXPECT_EQ(events.signals[0], SIGTERM);
    }
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    EXPECT_TRUE(ModeIsAsBefore());
}

}  // namespace
