#include "silent/SilentMode.h"

#include "binding/LibBinding.h"
#include "config/ToolConfig.h"
#include "firmware/FirmwareImage.h"
#include "flash/ResultCodes.h"
#include "flash/UnattendedUpdate.h"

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
            result = RunSilentUpdate(binding);
        }
    }
    binding.FreeLib();
    return result;
}
