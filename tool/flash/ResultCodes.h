// Results of the tool's flows: the IDs of its string table. A finished
// download is 0 and a finished erase 1; every other value names a failure.
#pragma once

#include <cstdint>

constexpr int32_t kResultDownloadDone = 0;
constexpr int32_t kResultEraseDone = 1;
constexpr int32_t kResultDownloadSucceed = 102;  // text shown for a finished download
constexpr int32_t kResultLoadFwDataFail = 103;
constexpr int32_t kResultDetectDeviceFail = 104;
constexpr int32_t kResultLoadLibFail = 105;
constexpr int32_t kResultLoadFunFail = 106;
constexpr int32_t kResultResetDeviceFail = 107;
constexpr int32_t kResultNotSupportScsiDown = 108;
constexpr int32_t kResultEraseFlashFail = 109;
constexpr int32_t kResultUpdateFlashFail = 110;
constexpr int32_t kResultEraseSucceed = 111;  // text shown for a finished erase
constexpr int32_t kResultGetPidFail = 112;
constexpr int32_t kResultDisableWatchDogFail = 113;  // in the string table; never produced

// The string-table text of a result ID (empty for an unknown ID).
const char* ResultText(int32_t id);
