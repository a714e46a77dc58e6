// TARVOLIN: the firmware tool's entry point. The MinGW start-up code calls
// main in the GUI subsystem too.
#include "app/TarvolinApp.h"

#ifdef _WIN32
#include "app/win32/Win32UiPort.h"
#endif

namespace {
CTARVOLINApp theApp;
}

int main() {
#ifdef _WIN32
    // Only Windows has the dialog; elsewhere the tool runs silent mode.
    static ui::CWin32UiPort uiPort;
    ui::InstallUiPort(&uiPort);
#endif
    return theApp.Run();
}
