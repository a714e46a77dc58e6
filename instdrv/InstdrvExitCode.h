// The exit statuses of instdrv. Scripts and operators tell the outcomes apart
// by these numbers alone, so each outcome keeps its own.
#pragma once

namespace instdrv {

enum ExitCode : int {
    kExitInstalled = 0,      // installed, or the device already had this driver or a better one
    kExitInstallFailed = 1,  // the system refused the installation (its reason is printed)
    kExitUsage = 2,          // the command line is not `update "<INF path>" <hardware ID>`
    kExitInfUnreadable = 3,  // the driver description cannot be read or is no INF file
    kExitNoDevice = 4,       // no present device has the hardware ID
};

}  // namespace instdrv
