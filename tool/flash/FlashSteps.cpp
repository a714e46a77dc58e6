/*
 * Carries out the flash flows one step at a time on a shared CLibBinding. There are three flows:
 * the SCSI download, the erase flow and the Dm route, which DownloadCheckMode enters when the
 * reader lacks SCSI download support. Each step makes its library calls and pauses, then returns
 * either the next step message with progress values or a final result code. The SCSI write cursor
 * (m_flashOffset, m_chunkLength, m_bytesWritten) and the Dm counters (m_waitCounter,
 * m_pidRetryCounter) carry state from one step to the next. Wait steps re-post themselves until
 * OpenDevice succeeds. A step that fails without closing the reader leaves that to the release
 * step.
 */
#include "flash/FlashSteps.h"

#include <algorithm>
#include <cstring>

#include "DeviceTypes.h"
#include "app/ToolPorts.h"
#include "binding/LibBinding.h"
#include "driver/DriverInstaller.h"
#include "flash/FlowMessages.h"
#include "flash/ResultCodes.h"

namespace {

// A Next result carries no progress; the overload below adds one value, which is shown before the
// next step is posted.
CStepResult Next(uint32_t message) {
    CStepResult r;
    r.kind = CStepResult::Kind::Next;
    r.next = message;
    return r;
}

CStepResult Next(uint32_t message, int32_t progress) {
    CStepResult r = Next(message);
    r.progress.push_back(progress);
    return r;
}

CStepResult Result(int32_t code) {
    CStepResult r;
    r.kind = CStepResult::Kind::Result;
    r.resultCode = code;
    return r;
}

CStepResult Result(int32_t code, int32_t progress) {
    CStepResult r = Result(code);
    r.progress.push_back(progress);
    return r;
}

// Progress runs 5, 8, 10, 15, 20, then 20 to 90 across the writes, then 100 on the SCSI route. The
// erase flow runs 10, 20, 30, 50, 60, 70, 100. The Dm route reuses 10, 15, 20 and 90 and adds 60,
// 80, 95 and 100.
constexpr int32_t kProgressLoaded = 5;
constexpr int32_t kProgressDetected = 8;
constexpr int32_t kProgressResetRom = 10;
constexpr int32_t kProgressBackInRom = 15;
constexpr int32_t kProgressErased = 20;
constexpr int32_t kProgressWriteSpan = 70;
constexpr int32_t kProgressResetFlash = 90;
constexpr int32_t kProgressDone = 100;
constexpr int32_t kProgressDmWritten = 60;
constexpr int32_t kProgressDmVerified = 80;
constexpr int32_t kProgressDmBackInFlash = 95;
constexpr int32_t kProgressEraseLoaded = 10;
constexpr int32_t kProgressEraseDetected = 20;
constexpr int32_t kProgressEraseResetRom = 30;
constexpr int32_t kProgressEraseBackInRom = 50;
constexpr int32_t kProgressEraseErased = 60;
constexpr int32_t kProgressEraseResetFlash = 70;

// Argument for ResetToFlashCode: 1 only after a completed SCSI download, 0 after an erase or a
// failed erase or write.
constexpr uint8_t kFlashCodeAfterDownload = 1;
constexpr uint8_t kFlashCodeAfterErase = 0;

}  // namespace

void PauseFor(std::chrono::milliseconds duration) {
    ordwen::GetToolPorts().time->Sleep(duration);
}

// These six steps poll for the reader and post themselves again while it cannot be opened.
bool CFlashSteps::IsWaitStep(uint32_t message) {
    return message == WM_DOWNLOAD_WAIT_ROM || message == WM_DOWNLOAD_WAIT_FLASH ||
           message == WM_ERASE_WAIT_ROM || message == WM_ERASE_WAIT_FLASH ||
           message == WM_DM_WAIT_ROM || message == WM_DM_WAIT_FLASH;
}

// Messages that are not steps, such as WM_RELEASE_DEVICE or WM_GET_REVISION, return false and
// leave result untouched.
bool CFlashSteps::Run(uint32_t message, CStepResult& result) {
    switch (message) {
        case WM_DOWNLOAD_START: result = DownloadStart(); return true;
        case WM_DOWNLOAD_DETECT: result = DownloadDetect(); return true;
        case WM_DOWNLOAD_CHECK_MODE: result = DownloadCheckMode(); return true;
        case WM_DOWNLOAD_WAIT_ROM: result = DownloadWaitRom(); return true;
        case WM_DOWNLOAD_ERASE: result = DownloadErase(); return true;
        case WM_DOWNLOAD_WRITE: result = DownloadWrite(); return true;
        case WM_DOWNLOAD_RESET: result = DownloadReset(); return true;
        case WM_DOWNLOAD_WAIT_FLASH: result = DownloadWaitFlash(); return true;
        case WM_ERASE_START: result = EraseStart(); return true;
        case WM_ERASE_DETECT: result = EraseDetect(); return true;
        case WM_ERASE_RESET_ROM: result = EraseResetRom(); return true;
        case WM_ERASE_WAIT_ROM: result = EraseWaitRom(); return true;
        case WM_ERASE_FLASH: result = EraseFlash(); return true;
        case WM_ERASE_RESET: result = EraseReset(); return true;
        case WM_ERASE_WAIT_FLASH: result = EraseWaitFlash(); return true;
        case WM_DM_RESET_ROM: result = DmResetRom(); return true;
        case WM_DM_WAIT_ROM: result = DmWaitRom(); return true;
        case WM_DM_ERASE: result = DmErase(); return true;
        case WM_DM_WRITE: result = DmWrite(); return true;
        case WM_DM_RESET: result = DmReset(); return true;
        case WM_DM_WAIT_FLASH: result = DmWaitFlash(); return true;
        case WM_DM_INQUIRY: result = DmInquiry(); return true;
        default: return false;
    }
}

// With a callback set, the value is delivered at once, ahead of the pauses or passes the step
// still performs. Without one, it is queued in the result.
void CFlashSteps::ReportProgress(CStepResult& result, int32_t value) {
    if (m_onProgress) {
        m_onProgress(value);
    } else {
        result.progress.push_back(value);
    }
}

void CFlashSteps::ReleaseDevice() {
    m_binding.CloseDevice();
    m_binding.FreeLib();
}

// ---- SCSI route ---------------------------------------------------------

CStepResult CFlashSteps::DownloadStart() {
    // Each failure ends the flow with no progress; whatever was loaded stays for the release step.
    if (!m_binding.LoadLib()) return Result(kResultLoadLibFail);
    if (!m_binding.BindFunctions()) return Result(kResultLoadFunFail);
    if (!m_binding.LoadFwData()) return Result(kResultLoadFwDataFail);
    return Next(WM_DOWNLOAD_DETECT, kProgressLoaded);
}

CStepResult CFlashSteps::DownloadDetect() {
    if (!m_binding.OpenDevice()) return Result(kResultDetectDeviceFail);
    return Next(WM_DOWNLOAD_CHECK_MODE, kProgressDetected);
}

CStepResult CFlashSteps::DownloadCheckMode() {
    // The watchdog call's outcome is not checked.
    m_binding.DisableWatchDog();
    if (m_binding.IsScsiDownSupported()) {
        // 16-bit flash offsets cannot place a longer image: refuse it while
        // the reader still runs its flash code and nothing is erased.
        if (m_binding.m_fwSize > kScsiFlashCapacity) return Result(kResultUpdateFlashFail);
        // The reset's outcome is judged only after the device is closed and the pause has passed,
        // so both happen even when the reset failed.
        const int32_t reset = m_binding.ResetToRom();
        m_binding.CloseDevice();
        PauseFor(kPauseAfterReset);
        if (reset == 0) return Result(kResultResetDeviceFail);
        return Next(WM_DOWNLOAD_WAIT_ROM, kProgressResetRom);
    }
    uint16_t productId = 0;
    // A reader already showing the download-mode product ID, with DmGetPid returning exactly 1,
    // skips the reset to ROM and goes straight to the Dm erase.
    if (m_binding.DmGetPid(productId) == 1 && productId == ordwen::kDownloadModeProductId) {
        return Next(WM_DM_ERASE);
    }
    return Next(WM_DM_RESET_ROM);
}

// There is no limit on retries: every failed open re-posts this step after another 2048 ms.
CStepResult CFlashSteps::DownloadWaitRom() {
    PauseFor(kRomWaitPoll);
    if (!m_binding.OpenDevice()) return Next(WM_DOWNLOAD_WAIT_ROM);
    return Next(WM_DOWNLOAD_ERASE, kProgressBackInRom);
}

CStepResult CFlashSteps::DownloadErase() {
    // Support is checked again on the reader reopened in ROM code.
    if (!m_binding.IsScsiDownSupported()) return Result(kResultResetDeviceFail);
    const bool fits = m_binding.m_fwSize <= kScsiFlashCapacity;
    // For an oversized image the short-circuit skips the erase entirely. Either way the reader is
    // sent back to its flash code and closed.
    if (!fits || m_binding.m_pfnNxEraseFlash(m_binding.m_hDevice, m_binding.m_eraseFlag) == 0) {
        m_binding.ResetToFlashCode(kFlashCodeAfterErase);
        m_binding.CloseDevice();
        PauseFor(kPauseAfterReset);
        return Result(fits ? kResultEraseFlashFail : kResultUpdateFlashFail);
    }
    // Starts the write cursor: offset 0, 4096-byte chunks, nothing written.
    m_flashOffset = 0;
    m_chunkLength = static_cast<uint16_t>(kFlashChunkSize);
    m_bytesWritten = 0;
    return Next(WM_DOWNLOAD_WRITE, kProgressErased);
}

// Each attempt writes, reads back into a zeroed buffer and compares. attemptResult keeps the
// read's return value only on a match. Only a read returning exactly 1 stops early; a matching
// read returning another nonzero value retries, yet still counts as success. The outcome is that
// of the last attempt run.
bool CFlashSteps::WriteChunkVerified(uint16_t offset, uint16_t length) {
    uint8_t* source = m_binding.m_pFwData + offset;
    int32_t attemptResult = 0;
    for (int attempt = 0; attempt < kScsiChunkAttempts; ++attempt) {
        attemptResult = 0;
        if (m_binding.m_pfnNxWriteFlash(m_binding.m_hDevice, offset, length, source, length) != 0) {
            std::vector<uint8_t> readBack(length, 0);
            const int32_t read =
                m_binding.m_pfnNxReadFlash(m_binding.m_hDevice, offset, length, readBack.data(), length);
            if (read != 0 && std::memcmp(readBack.data(), source, length) == 0) attemptResult = read;
        }
        if (attemptResult == 1) break;
    }
    return attemptResult != 0;
}

// Writes one chunk per step. For a 10000-byte image the chunks are 4096, 4096 and 1808, with
// progress 20 + 4096*70/10000 = 48, then 77, then 90. The fourth call moves on to the reset.
CStepResult CFlashSteps::DownloadWrite() {
    const uint32_t size = m_binding.m_fwSize;
    if (m_bytesWritten >= size) return Next(WM_DOWNLOAD_RESET);
    const uint16_t length = static_cast<uint16_t>(std::min<uint32_t>(m_chunkLength, size - m_bytesWritten));
    if (!WriteChunkVerified(m_flashOffset, length)) {
        m_binding.ResetToFlashCode(kFlashCodeAfterErase);
        m_binding.CloseDevice();
        PauseFor(kPauseAfterReset);
        return Result(kResultUpdateFlashFail);
    }
    // Because the image is at most 0x10000 bytes, the offset can wrap to 0 only after the last
    // chunk of a 64 KiB image, when it is no longer used.
    m_flashOffset = static_cast<uint16_t>(m_flashOffset + length);
    m_bytesWritten += length;
    const int32_t progress =
        static_cast<int32_t>(static_cast<uint64_t>(m_bytesWritten) * kProgressWriteSpan / size) + kProgressErased;
    return Next(WM_DOWNLOAD_WRITE, progress);
}

CStepResult CFlashSteps::DownloadReset() {
    // Reset with code 1; the reader is closed and paused for before the outcome is judged.
    const int32_t reset = m_binding.ResetToFlashCode(kFlashCodeAfterDownload);
    m_binding.CloseDevice();
    PauseFor(kPauseAfterReset);
    if (reset == 0) return Result(kResultResetDeviceFail);
    return Next(WM_DOWNLOAD_WAIT_FLASH, kProgressResetFlash);
}

CStepResult CFlashSteps::DownloadWaitFlash() {
    PauseFor(kFlashWaitPoll);
    if (!m_binding.OpenDevice()) return Next(WM_DOWNLOAD_WAIT_FLASH);
    return Result(kResultDownloadDone, kProgressDone);
}

// ---- Erase flow ---------------------------------------------------------

CStepResult CFlashSteps::EraseStart() {
    // The erase flow never loads the firmware image.
    if (!m_binding.LoadLib()) return Result(kResultLoadLibFail);
    if (!m_binding.BindFunctions()) return Result(kResultLoadFunFail);
    return Next(WM_ERASE_DETECT, kProgressEraseLoaded);
}

CStepResult CFlashSteps::EraseDetect() {
    if (!m_binding.OpenDevice()) return Result(kResultDetectDeviceFail);
    return Next(WM_ERASE_RESET_ROM, kProgressEraseDetected);
}

CStepResult CFlashSteps::EraseResetRom() {
    // This failure leaves the reader open for the release step.
    if (!m_binding.IsScsiDownSupported()) return Result(kResultNotSupportScsiDown);
    const int32_t reset = m_binding.ResetToRom();
    m_binding.CloseDevice();
    PauseFor(kPauseAfterReset);
    if (reset == 0) return Result(kResultResetDeviceFail);
    return Next(WM_ERASE_WAIT_ROM, kProgressEraseResetRom);
}

CStepResult CFlashSteps::EraseWaitRom() {
    PauseFor(kRomWaitPoll);
    if (!m_binding.OpenDevice()) return Next(WM_ERASE_WAIT_ROM);
    return Next(WM_ERASE_FLASH, kProgressEraseBackInRom);
}

CStepResult CFlashSteps::EraseFlash() {
    // Same as DownloadErase without the size check.
    if (!m_binding.IsScsiDownSupported()) return Result(kResultResetDeviceFail);
    if (m_binding.m_pfnNxEraseFlash(m_binding.m_hDevice, m_binding.m_eraseFlag) == 0) {
        m_binding.ResetToFlashCode(kFlashCodeAfterErase);
        m_binding.CloseDevice();
        PauseFor(kPauseAfterReset);
        return Result(kResultEraseFlashFail);
    }
    return Next(WM_ERASE_RESET, kProgressEraseErased);
}

CStepResult CFlashSteps::EraseReset() {
    const int32_t reset = m_binding.ResetToFlashCode(kFlashCodeAfterErase);
    m_binding.CloseDevice();
    PauseFor(kPauseAfterReset);
    if (reset == 0) return Result(kResultResetDeviceFail);
    return Next(WM_ERASE_WAIT_FLASH, kProgressEraseResetFlash);
}

CStepResult CFlashSteps::EraseWaitFlash() {
    PauseFor(kFlashWaitPoll);
    if (!m_binding.OpenDevice()) return Next(WM_ERASE_WAIT_FLASH);
    return Result(kResultEraseDone, kProgressDone);
}

// ---- Dm route -----------------------------------------------------------

CStepResult CFlashSteps::DmResetRom() {
    // Pauses twice after the reset. The counters are reset only when the reset succeeded. Progress
    // 10 is reported before a further 512 ms pause.
    const int32_t reset = m_binding.ResetToRom();
    m_binding.CloseDevice();
    PauseFor(kPauseAfterReset);
    PauseFor(kDmRomSettleFirst);
    if (reset == 0) return Result(kResultResetDeviceFail);
    m_waitCounter = 0;
    m_pidRetryCounter = 0;
    CStepResult result = Next(WM_DM_WAIT_ROM);
    ReportProgress(result, kProgressResetRom);
    PauseFor(kDmRomSettleSecond);
    return result;
}

CStepResult CFlashSteps::DmWaitRom() {
    PauseFor(kRomWaitPoll);
    if (m_binding.OpenDevice()) return Next(WM_DM_ERASE, kProgressBackInRom);
    // Counting failed opens from 0: the sixth failure runs the installer and restarts the count at
    // 1, so it runs again on every fifth failure after that.
    if (m_waitCounter > kInstallerWaitThreshold) {
        InstallDriver();
        m_waitCounter = 0;
    }
    m_waitCounter += 1;
    return Next(WM_DM_WAIT_ROM);
}

CStepResult CFlashSteps::DmErase() {
    uint16_t productId = 0;
    // Any nonzero DmGetPid return is accepted here.
    if (m_binding.DmGetPid(productId) != 0 && productId == ordwen::kDownloadModeProductId) {
        if (m_binding.m_pfnNxDmEraseFlash(m_binding.m_hDevice) == 0) {
            m_binding.DmResetRomAndClose();
            return Result(kResultEraseFlashFail);
        }
        return Next(WM_DM_WRITE, kProgressErased);
    }
    // With the counter starting at 0, a wrong product ID returns to waiting six times; the seventh
    // gives GetPidFail. Each return also restarts the installer count.
    if (m_pidRetryCounter <= kMaxPidRetries) {
        m_pidRetryCounter += 1;
        m_waitCounter = 0;
        return Next(WM_DM_WAIT_ROM);
    }
    m_binding.DmResetRomAndClose();
    return Result(kResultGetPidFail);
}

// Byte 0 of each frame is the sequence number, wrapping after 255, followed by the chunk. The
// frame is zeroed first, so the tail past the chunk is zero. A 10000-byte image goes out as frames
// of 4097, 4097 and 1809 bytes, numbered 0, 1 and 2.
bool CFlashSteps::DmPass(DmPassKind kind) {
    const auto send = kind == DmPassKind::Write ? m_binding.m_pfnNxDmWriteFlashWithRetry
                                                : m_binding.m_pfnNxDmVerifyFlashWithRetry;
    uint32_t remaining = m_binding.m_fwSize;
    const uint8_t* source = m_binding.m_pFwData;
    uint8_t sequence = 0;
    while (remaining > 0) {
        const uint32_t chunk = std::min(remaining, kFlashChunkSize);
        std::fill(m_dmFrame.begin(), m_dmFrame.end(), 0);
        m_dmFrame[0] = sequence;
        std::memcpy(m_dmFrame.data() + 1, source, chunk);
        if (send(m_binding.m_hDevice, m_dmFrame.data(), chunk + 1) == 0) return false;
        sequence = static_cast<uint8_t>(sequence + 1);
        source += chunk;
        remaining -= chunk;
    }
    return true;
}

// Progress 60 falls between the passes. Without a callback it stays queued in result, so a failed
// verify still shows 60 before the failure code.
CStepResult CFlashSteps::DmWrite() {
    CStepResult result;
    if (!DmPass(DmPassKind::Write)) {
        m_binding.DmResetRomAndClose();
        return Result(kResultUpdateFlashFail);
    }
    ReportProgress(result, kProgressDmWritten);
    if (!DmPass(DmPassKind::Verify)) {
        m_binding.DmResetRomAndClose();
        result.kind = CStepResult::Kind::Result;
        result.resultCode = kResultUpdateFlashFail;
        return result;
    }
    result.progress.push_back(kProgressDmVerified);
    result.kind = CStepResult::Kind::Next;
    result.next = WM_DM_RESET;
    return result;
}

CStepResult CFlashSteps::DmReset() {
    // A failed reset returns with the reader still open; the release step closes it.
    if (m_binding.m_pfnNxDmResetFlash(m_binding.m_hDevice) == 0) return Result(kResultResetDeviceFail);
    m_binding.CloseDevice();
    PauseFor(kPauseAfterReset);
    return Next(WM_DM_WAIT_FLASH, kProgressResetFlash);
}

CStepResult CFlashSteps::DmWaitFlash() {
    PauseFor(kFlashWaitPoll);
    if (!m_binding.OpenDevice()) return Next(WM_DM_WAIT_FLASH);
    return Next(WM_DM_INQUIRY, kProgressDmBackInFlash);
}

// The INQUIRY bytes stay in the binding's buffer. Success ends the flow with WM_DM_DOWNLOAD_DONE
// rather than a result code.
CStepResult CFlashSteps::DmInquiry() {
    if (m_binding.m_pfnNxInquiry(m_binding.m_hDevice, m_binding.m_inquiry, kInquiryLength) == 0) {
        return Result(kResultResetDeviceFail);
    }
    CStepResult result;
    result.progress.push_back(kProgressDone);
    result.kind = CStepResult::Kind::DmDownloadDone;
    return result;
}
