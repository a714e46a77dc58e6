// TARVOLIN: the firmware tool's entry point. The MinGW start-up code calls
// main in the GUI subsystem too.
#include "app/TarvolinApp.h"

namespace {
CTARVOLINApp theApp;
}

int main() {
    theApp.InitInstance();
    return theApp.ExitInstance();
}
