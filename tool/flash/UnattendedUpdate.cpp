#include "flash/UnattendedUpdate.h"

#include "DeviceTypes.h"
#include "binding/LibBinding.h"
#include "config/ToolConfig.h"
#include "driver/DriverInstaller.h"
#include "flash/FlashSteps.h"
#include "flash/FlowMessages.h"
#include "flash/FlowRunner.h"
#include "flash/ResultCodes.h"

namespace {

int Fail(CLibBinding& binding, int32_t code) {
    binding.CloseDevice();
    WriteErrorCode(code);
    return 0;
}

// Polls until the restarted reader opens again, running the driver installer
// on the 6th failed attempt and every 5th after it. Bounded: there is no
// operator to stop a reader that never returns.
bool WaitForRomCode(CLibBinding& binding) {
    int32_t counter = 0;
    for (int32_t attempt = 1;; ++attempt) {
        PauseFor(kRomWaitPoll);
        if (binding.OpenDevice()) return true;
        if (attempt >= kSilentRomWaitAttempts) return false;
        if (counter > kInstallerWaitThreshold) {
            InstallDriver();
            counter = 0;
        }
        counter += 1;
    }
}

// The Dm update: erase, write pass, verify pass, restart into flash code.
bool RunDmUpdate(CLibBinding& binding, CFlashSteps& steps) {
    if (binding.m_pfnNxDmEraseFlash(binding.m_hDevice) == 0) return false;
    if (!steps.DmPass(CFlashSteps::DmPassKind::Write) || !steps.DmPass(CFlashSteps::DmPassKind::Verify)) {
        binding.DmResetRomAndClose();
        return false;
    }
    return binding.DmResetFlashAndClose() != 0;
}

// The SCSI-route update for a reader in ROM code: the download flow's erase,
// chunk writes and restart into flash code, without waiting for its return.
// 0 when done; otherwise the code to store: a failed restart stays "Reset
// Device Fail!", any erase or write failure is "Update Flash Fail!" (silent
// mode stores no other codes).
int32_t RunScsiUpdate(CFlashSteps& steps) {
    CFlowOptions options;
    options.stopBefore = WM_DOWNLOAD_WAIT_FLASH;
    const CFlowOutcome outcome = RunFlow(steps, WM_DOWNLOAD_ERASE, options);
    if (outcome.kind == CFlowOutcome::Kind::Stopped) return 0;
    if (outcome.kind == CFlowOutcome::Kind::Result && outcome.resultCode == kResultResetDeviceFail) {
        return kResultResetDeviceFail;
    }
    return kResultUpdateFlashFail;
}

}  // namespace

int RunSilentUpdate(CLibBinding& binding) {
    if (!binding.OpenDevice()) return Fail(binding, kResultDetectDeviceFail);
    binding.DisableWatchDog();

    // An image the SCSI route cannot place is refused before the reader is
    // restarted or anything is erased.
    if (binding.m_fwSize > kScsiFlashCapacity && binding.IsScsiDownSupported()) {
        return Fail(binding, kResultUpdateFlashFail);
    }

    uint16_t productId = 0;
    const int32_t pidRead = binding.DmGetPid(productId);
    if (!(pidRead == 1 && productId == ordwen::kDownloadModeProductId)) {
        const int32_t reset = binding.ResetToRom();
        binding.CloseDevice();
        PauseFor(kPauseAfterReset);
        PauseFor(kDmRomSettleFirst);
        if (reset == 0) return Fail(binding, kResultResetDeviceFail);
        if (!WaitForRomCode(binding)) return Fail(binding, kResultResetDeviceFail);
    }

    CFlashSteps steps(binding);
    if (binding.IsScsiDownSupported()) {
        const int32_t failure = RunScsiUpdate(steps);
        if (failure != 0) return Fail(binding, failure);
    } else if (!RunDmUpdate(binding, steps)) {
        return Fail(binding, kResultUpdateFlashFail);
    }
    binding.CloseDevice();
    return 1;
}
