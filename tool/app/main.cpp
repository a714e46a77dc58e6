// TARVOLIN: the firmware tool's entry point. The MinGW start-up code calls
// main in the GUI subsystem too.
#include "app/TarvolinApp.h"

#ifdef _WIN32
#include "app/win32/Win32UiPort.h"
#else
#include <unistd.h>

#include <optional>

#include "app/linux/TerminalUiPort.h"
#endif

namespace {
CTARVOLINApp theApp;
}

int main() {
#ifdef _WIN32
    static ui::CWin32UiPort uiPort;
    ui::InstallUiPort(&uiPort);
#else
    // The dialog is drawn on the terminal the program runs in; without one
    // (a script, a pipe) only silent mode is there.
    std::optional<ui::CTerminalUi> terminal;
    if (ui::CTerminalUi::HasTerminal(STDIN_FILENO, STDOUT_FILENO)) {
        terminal.emplace(STDIN_FILENO, STDOUT_FILENO);
        ui::InstallUiPort(&*terminal);
    }
#endif
    const int exitCode = theApp.Run();
    ui::InstallUiPort(nullptr);
    return exitCode;
}
