// Systems other than Windows have no driver packages to install: the reader's
// download mode needs no driver of its own there.
#include "IDriverInstallPort.h"

namespace instdrv {
namespace {

constexpr char kNoService[] = "this system has no driver installation service";

class CNullDriverInstallPort : public IDriverInstallPort {
public:
    bool CountPresentDevices(const std::wstring&, int& count, std::string& error) override {
        count = 0;
        error = kNoService;
        return false;
    }
    CUpdateOutcome UpdateDriver(const std::wstring&, const std::wstring&) override {
        CUpdateOutcome outcome;
        outcome.detail = kNoService;
        return outcome;
    }
};

}  // namespace

std::unique_ptr<IDriverInstallPort> CreateSystemDriverInstallPort() {
    return std::make_unique<CNullDriverInstallPort>();
}

}  // namespace instdrv
