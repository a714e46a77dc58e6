// What instdrv needs from the system's device installation: find the present
// devices of a hardware ID, and install a driver description for them.
#pragma once

#include <memory>
#include <string>

namespace instdrv {

enum class UpdateResult {
    Installed,       // the driver was installed or updated on the matching devices
    AlreadyCurrent,  // the devices already run this driver or a better one
    NoDevice,        // no present device has the hardware ID
    InfUnreadable,   // the system could not read or use the INF file
    Failed,          // any other refusal; detail says why
};

struct CUpdateOutcome {
    UpdateResult result = UpdateResult::Failed;
    bool restartNeeded = false;  // the system asks for a restart to finish
    std::string detail;          // the system's reason, for Failed and InfUnreadable
};

class IDriverInstallPort {
public:
    virtual ~IDriverInstallPort() = default;

    // Counts the present devices that list hardwareId (compared without
    // regard to case) among their hardware IDs. False when the devices
    // cannot be enumerated; error then says why.
    virtual bool CountPresentDevices(const std::wstring& hardwareId, int& count, std::string& error) = 0;

    // Installs or updates, from the INF at fullInfPath (an absolute path),
    // the driver of every present device with hardwareId.
    virtual CUpdateOutcome UpdateDriver(const std::wstring& hardwareId, const std::wstring& fullInfPath) = 0;
};

// The system's device installation (Windows), or on a system without one a
// port that says so.
std::unique_ptr<IDriverInstallPort> CreateSystemDriverInstallPort();

#if INSTDRV_WITH_EMULATOR
// The emulated world in directory: its readers are the present devices, and
// installing marks the world's download-mode driver installed.
std::unique_ptr<IDriverInstallPort> CreateEmulatorDriverInstallPort(const std::string& directory);
#endif

}  // namespace instdrv
