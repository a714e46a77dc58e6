// The emulated world as the system's device installation. An emulated reader
// is no device the system knows, so the real installation cannot reach it;
// here the world's readers on USB are the present devices, each with the
// hardware ID of its present product ID, and installing does what
// `ordwen-emu driver DIR install` does: mark the download-mode driver installed.
#include <cstdio>
#include <cwctype>

#include "CEmuWorld.h"
#include "DeviceTypes.h"
#include "IDriverInstallPort.h"

namespace instdrv {
namespace {

constexpr wchar_t kUsbHardwareIdFormat[] = L"USB\\VID_%04X&PID_%04X";
constexpr size_t kHardwareIdCapacity = 32;

bool SameIgnoringCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
    }
    return true;
}

std::wstring HardwareIdOf(const ordwen::emu::CEmuReader& reader) {
    wchar_t buffer[kHardwareIdCapacity] = {};
    std::swprintf(buffer, kHardwareIdCapacity, kUsbHardwareIdFormat, static_cast<unsigned>(ordwen::kVelUsbVendorId),
                  static_cast<unsigned>(reader.ProductId()));
    return buffer;
}

class CEmuDriverInstallPort : public IDriverInstallPort {
public:
    explicit CEmuDriverInstallPort(const std::string& directory) : world_(std::filesystem::u8path(directory)) {}

    bool CountPresentDevices(const std::wstring& hardwareId, int& count, std::string& error) override {
        if (!world_.Load(error)) {
            error = "the emulated world cannot be read: " + error;
            return false;
        }
        count = 0;
        for (const auto& reader : world_.Readers()) {
            // Without its driver a device is still present, only unusable.
            if (reader->OnUsb() && reader->Present(true) && SameIgnoringCase(HardwareIdOf(*reader), hardwareId)) {
                ++count;
            }
        }
        return true;
    }

    CUpdateOutcome UpdateDriver(const std::wstring& hardwareId, const std::wstring&) override {
        CUpdateOutcome outcome;
        int count = 0;
        if (!CountPresentDevices(hardwareId, count, outcome.detail)) return outcome;
        if (count == 0) {
            outcome.result = UpdateResult::NoDevice;
            return outcome;
        }
        if (world_.DriverInstalled()) {
            outcome.result = UpdateResult::AlreadyCurrent;
            return outcome;
        }
        world_.SetDriverInstalled(true);
        if (!world_.Save(outcome.detail)) {
            outcome.detail = "the emulated world cannot be written: " + outcome.detail;
            return outcome;
        }
        outcome.result = UpdateResult::Installed;
        return outcome;
    }

private:
    ordwen::emu::CEmuWorld world_;
};

}  // namespace

std::unique_ptr<IDriverInstallPort> CreateEmulatorDriverInstallPort(const std::string& directory) {
    return std::make_unique<CEmuDriverInstallPort>(directory);
}

}  // namespace instdrv
