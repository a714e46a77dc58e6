#include "silent/SilentMode.h"

#include "binding/LibBinding.h"
#include "config/ToolConfig.h"
#include "firmware/FirmwareImage.h"
#include "flash/FlashSteps.h"
#include "flash/FlowRunner.h"
#include "flash/ResultCodes.h"
#include "flash/UnattendedUpdate.h"
#include "flash/UpdateLock.h"

namespace {

// An update ends by restarting the reader into its flash code without waiting
// for it. The next run that takes the lock must find the reader there, not
// half-way through the restart, so the lock is kept until the reader opens
// again. Bounded; the stored code does not depend on it.
void AwaitReaderBeforeRelease(CLibBinding& binding) {
    for (int32_t attempt = 0; attempt < kSilentReturnWaitAttempts; ++attempt) {
        PauseFor(kFlashWaitPoll);
        if (binding.OpenDevice()) {
            binding.CloseDevice();
            return;
        }
    }
}

}  // namespace

int RunSilentMode() {
    if (!g_pLibBinding) g_pLibBinding = new CLibBinding();
    const int result = SilentDownload();
    if (result == 1) WriteErrorCode(kResultDownloadDone);
    delete g_pLibBinding;
    g_pLibBinding = nullptr;
    return result;
}

int SilentDownload() {
    CLibBinding& binding = *g_pLibBinding;
    std::string configured;
    if (g_pIniFile) configured = g_pIniFile->GetString(kConfigSection, kConfigKeyFwPath, "");
    std::wstring path = AnsiToWide(configured);
    if (!path.empty()) ResolveFwPath(path);

    if (!binding.LoadLib()) {
        WriteErrorCode(kResultLoadLibFail);
        return 0;
    }
    int result = 0;
    if (!binding.BindFunctions()) {
        WriteErrorCode(kResultLoadFunFail);
    } else {
        binding.SetFwPath(path);
        if (!binding.LoadFwData()) {
            WriteErrorCode(kResultLoadFwDataFail);
        } else {
            // The reader belongs to one update at a time. A factory script
            // must not hang behind another run that never ends, so the wait
            // is bounded; running out of it stores 104: this run could not
            // get a reader to update, and nothing was done to it.
            CUpdateLock lock;
            if (lock.Acquire(kSilentUpdateLockWait)) {
                result = RunSilentUpdate(binding);
                if (result == 1) AwaitReaderBeforeRelease(binding);
            } else {
                WriteErrorCode(kResultDetectDeviceFail);
            }
        }
    }
    binding.FreeLib();
    return result;
}
