/*
 * Runs the installer utility that ships beside the tool for the reader's download-mode hardware.
 * FormatHardwareId builds a USB hardware ID from the vendor ID and the download-mode product ID.
 * BuildInstallerCommandLine puts the quoted installer path and the quoted INF path, both under the
 * tool's directory, in front of that ID. InstallDriver picks the 32- or 64-bit flavour and runs
 * the line through the process port, waiting for it to end.
 */
#include "driver/DriverInstaller.h"

#include <cwchar>

#include "DeviceTypes.h"
#include "app/ToolPorts.h"
#include "config/ToolConfig.h"

namespace {

constexpr wchar_t kHardwareIdFormat[] = L"USB\\VID_%04X&PID_%04X";
constexpr size_t kHardwareIdCapacity = 32;

#ifdef _WIN32
constexpr wchar_t kInstaller32[] = L"32bitrelease\\instdrv.exe";
constexpr wchar_t kInstaller64[] = L"64bitrelease\\instdrv.exe";
constexpr wchar_t kInf32[] = L"32bitrelease\\velmira.inf ";
constexpr wchar_t kInf64[] = L"64bitrelease\\velmira.inf ";
#else
// The same files; this system separates folders with a slash.
constexpr wchar_t kInstaller32[] = L"32bitrelease/instdrv.exe";
constexpr wchar_t kInstaller64[] = L"64bitrelease/instdrv.exe";
constexpr wchar_t kInf32[] = L"32bitrelease/velmira.inf ";
constexpr wchar_t kInf64[] = L"64bitrelease/velmira.inf ";
#endif

// A 64-bit build of the tool runs only on a 64-bit system. There the system
// says "not WOW64" for it, yet only the 64-bit installer can install drivers.
#ifdef _WIN64
constexpr bool kToolIs64Bit = true;
#else
constexpr bool kToolIs64Bit = false;
#endif

}  // namespace

// %04X pads each ID to at least four hex digits, so two 16-bit IDs give 21 characters, well inside
// the 32-character buffer.
std::wstring FormatHardwareId() {
    wchar_t buffer[kHardwareIdCapacity] = {};
    std::swprintf(buffer, kHardwareIdCapacity, kHardwareIdFormat,
                  static_cast<unsigned>(ordwen::kVelUsbVendorId),
                  static_cast<unsigned>(ordwen::kDownloadModeProductId));
    return buffer;
}

std::wstring BuildInstallerCommandLine(const std::wstring& toolDir, bool use64BitInstaller,
                                       const std::wstring& hardwareId) {
    std::wstring line;
    line += L'"';
    line += toolDir;
    line += use64BitInstaller ? kInstaller64 : kInstaller32;
    line += L'"';
    line += L" update \"";
    line += toolDir;
    line += use64BitInstaller ? kInf64 : kInf32;
    line += L"\" ";
    line += hardwareId;
    return line;
}

void InstallDriver() {
    const std::wstring hardwareId = FormatHardwareId();
    // Nothing is run when the ID came out empty.
    if (hardwareId.empty()) return;
    ordwen::IProcessPort* process = ordwen::GetToolPorts().process;
    // The 64-bit installer is used when the system answers FlagOne or the tool itself is a 64-bit
    // build; otherwise the 32-bit one.
    const bool use64 = process->QueryWow64() == ordwen::Wow64Answer::FlagOne || kToolIs64Bit;
    process->RunAndWait(BuildInstallerCommandLine(GetModuleDirW(), use64, hardwareId));
}
