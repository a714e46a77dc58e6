// The system's device installation: the present devices come from the
// device-information set of every class, and the installation itself is the
// system's UpdateDriverForPlugAndPlayDevicesW.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <newdev.h>
#include <setupapi.h>

#include <vector>

#include "CInstdrv.h"
#include "IDriverInstallPort.h"

namespace instdrv {
namespace {

// Not forced: a device whose driver is already this one or a better one keeps
// it, and the system answers ERROR_NO_MORE_ITEMS.
constexpr DWORD kInstallFlags = 0;

// Returns the system's text for code, with trailing CR, LF and spaces stripped, followed by the
// code as eight hex digits, as in "(0x00000005)". When the system has no text, the result is
// "system error 0x00000005". FormatMessageW allocates the buffer, and LocalFree releases it.
std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length && text ? std::wstring(text, length) : std::wstring();
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.pop_back();
    }
    char number[16];
    wsprintfA(number, "0x%08lX", static_cast<unsigned long>(code));
    return message.empty() ? std::string("system error ") + number
                           : ToUtf8(message) + " (" + number + ")";
}

// The REG_MULTI_SZ hardware IDs of a device; empty when it has none.
std::vector<std::wstring> HardwareIdsOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
    DWORD type = 0;
    DWORD size = 0;
    // This sizing call passes no buffer and only reports the needed size, in bytes, through size;
    // its return value is not used.
    SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, &type, nullptr, 0, &size);
    std::vector<std::wstring> ids;
    if (size == 0) return ids;
    // The buffer is zero-filled with two extra characters, so the list stays double-terminated
    // even if the stored value lacks its terminators.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, &type,
                                           reinterpret_cast<BYTE*>(buffer.data()),
                                           static_cast<DWORD>(buffer.size() * sizeof(wchar_t)), nullptr) ||
        type != REG_MULTI_SZ) {
        return ids;
    }
    // Each ID is followed by its terminator, and the empty string after the last one ends the
    // walk.
    for (const wchar_t* id = buffer.data(); *id; id += wcslen(id) + 1) ids.emplace_back(id);
    return ids;
}

class CWin32DriverInstallPort : public IDriverInstallPort {
public:
    bool CountPresentDevices(const std::wstring& hardwareId, int& count, std::string& error) override {
        count = 0;
        // Asks for devices of every class, limited to those present.
        HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
        if (set == INVALID_HANDLE_VALUE) {
            error = SystemMessage(GetLastError());
            return false;
        }
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        // The loop ends at the first index the set does not contain.
        for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
            for (const std::wstring& id : HardwareIdsOf(set, device)) {
                // The comparison is ordinal and ignores case. The break counts a device once even
                // if it lists the ID more than once.
                if (CompareStringOrdinal(id.c_str(), -1, hardwareId.c_str(), -1, TRUE) == CSTR_EQUAL) {
                    ++count;
                    break;
                }
            }
        }
        SetupDiDestroyDeviceInfoList(set);
        return true;
    }

    CUpdateOutcome UpdateDriver(const std::wstring& hardwareId, const std::wstring& fullInfPath) override {
        CUpdateOutcome outcome;
        BOOL restart = FALSE;
        // No parent window is given; restart reports whether the system asks for a reboot to
        // finish.
        if (UpdateDriverForPlugAndPlayDevicesW(nullptr, hardwareId.c_str(), fullInfPath.c_str(), kInstallFlags,
                                               &restart)) {
            outcome.result = UpdateResult::Installed;
            outcome.restartNeeded = restart != FALSE;
            return outcome;
        }
        // The last error is read at once, because SystemMessage calls into the system and could
        // replace it.
        const DWORD code = GetLastError();
        outcome.detail = SystemMessage(code);
        // Codes not named here keep the default Failed result, as do access denied and WOW64,
        // which only add a hint to the detail.
        switch (code) {
        // Because kInstallFlags does not force the update, the system answers this when the
        // devices keep their current driver.
        case ERROR_NO_MORE_ITEMS:
            outcome.result = UpdateResult::AlreadyCurrent;
            break;
        case ERROR_NO_SUCH_DEVINST:
            outcome.result = UpdateResult::NoDevice;
            break;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            outcome.result = UpdateResult::InfUnreadable;
            break;
        case ERROR_ACCESS_DENIED:
            outcome.detail = "administrator rights are needed (" + outcome.detail + ")";
            break;
        case ERROR_IN_WOW64:
            outcome.detail = "a 32-bit installer cannot install drivers on a 64-bit system; "
                             "run the one in 64bitrelease (" + outcome.detail + ")";
            break;
        default:
            break;
        }
        return outcome;
    }
};

}  // namespace

std::unique_ptr<IDriverInstallPort> CreateSystemDriverInstallPort() {
    return std::make_unique<CWin32DriverInstallPort>();
}

}  // namespace instdrv
