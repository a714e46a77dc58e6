/*
 * Maps each result ID to the English text of its string-table entry. The done codes 0 and 1 have
 * no case here and fall to the default, as does any other ID not listed, so only the texts from
 * 102 to 113 come back non-empty.
 */
#include "flash/ResultCodes.h"

const char* ResultText(int32_t id) {
    switch (id) {
        case kResultDownloadSucceed: return "Download Firmware Succeed.";
        case kResultLoadFwDataFail: return "Load FW Data Fail!";
        case kResultDetectDeviceFail: return "Detect Device Fail!";
        case kResultLoadLibFail: return "Load VEL Lib Fail!";
        case kResultLoadFunFail: return "Load VEL Fun Fail!";
        case kResultResetDeviceFail: return "Reset Device Fail!";
        case kResultNotSupportScsiDown: return "Not Support Scsi Down";
        case kResultEraseFlashFail: return "Erase Flash Fail!";
        case kResultUpdateFlashFail: return "Update Flash Fail!";
        case kResultEraseSucceed: return "Erase Flash Succeed.";
        case kResultGetPidFail: return "Get 0105 PID Fail!";
        case kResultDisableWatchDogFail: return "Disable Watch Dog Fail!";
        default: return "";
    }
}
