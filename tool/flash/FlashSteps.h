// The flash update procedure as steps. Each step does one step's library calls
// and pauses, and says what comes next: the progress values to show, then the
// next step, or the flow's final result. The worker posts exactly that; the
// in-process runner (FlowRunner.h) chains the steps directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "binding/LibBinding.h"

constexpr uint32_t kFlashChunkSize = 4096;
constexpr int kScsiChunkAttempts = 8;
// The SCSI route addresses flash with 16-bit offsets.
constexpr uint32_t kScsiFlashCapacity = 0x10000;
// A Dm frame: one sequence byte, then at most one chunk; the rest stays zero.
constexpr size_t kDmFrameSize = 4112;

constexpr std::chrono::milliseconds kRomWaitPoll{2048};
constexpr std::chrono::milliseconds kFlashWaitPoll{1024};
constexpr std::chrono::milliseconds kDmRomSettleFirst{1024};
constexpr std::chrono::milliseconds kDmRomSettleSecond{512};

// The driver installer runs once the wait counter has passed this value: on
// the 6th failed attempt and on every 5th one after that.
constexpr int32_t kInstallerWaitThreshold = 4;
// Returns to waiting allowed for a reader with the wrong product ID.
constexpr int32_t kMaxPidRetries = 5;

// What a step asks for next.
struct CStepResult {
    enum class Kind {
        Next,           // post `next` to the worker itself
        Result,         // WM_WORKER_RESULT with `resultCode` to the dialog
        DmDownloadDone  // WM_DM_DOWNLOAD_DONE to the dialog
    };
    std::vector<int32_t> progress;  // WM_WORKER_PROGRESS values, in order, before the rest
    Kind kind = Kind::Result;
    uint32_t next = 0;
    int32_t resultCode = 0;
};

// One flow's step state and steps, on one binding. The fields are the
// worker's: they live from one step to the next and are reset only where a
// step says so.
class CFlashSteps {
public:
    explicit CFlashSteps(CLibBinding& binding) : m_binding(binding) {}

    // Runs the step of a thread message; false for a message that is no step.
    bool Run(uint32_t message, CStepResult& result);

    // True for the steps that repeat themselves while a reader is away.
    static bool IsWaitStep(uint32_t message);

    CStepResult DownloadStart();
    CStepResult DownloadDetect();
    CStepResult DownloadCheckMode();
    CStepResult DownloadWaitRom();
    CStepResult DownloadErase();
    CStepResult DownloadWrite();
    CStepResult DownloadReset();
    CStepResult DownloadWaitFlash();

    CStepResult EraseStart();
    CStepResult EraseDetect();
    CStepResult EraseResetRom();
    CStepResult EraseWaitRom();
    CStepResult EraseFlash();
    CStepResult EraseReset();
    CStepResult EraseWaitFlash();

    CStepResult DmResetRom();
    CStepResult DmWaitRom();
    CStepResult DmErase();
    CStepResult DmWrite();
    CStepResult DmReset();
    CStepResult DmWaitFlash();
    CStepResult DmInquiry();

    // Closes the reader and unloads the library (the answer to every result).
    void ReleaseDevice();

    // Writes one chunk and compares it with what reads back, up to 8 times.
    bool WriteChunkVerified(uint16_t offset, uint16_t length);

    enum class DmPassKind { Write, Verify };
    // Sends the whole image as sequence-numbered frames; false when one fails.
    bool DmPass(DmPassKind kind);

    // Receives a progress value at the point a step reaches it, where that
    // comes before the step's last pause or pass; unset, such values are
    // returned in CStepResult::progress with the others.
    std::function<void(int32_t)> m_onProgress;

    uint16_t m_flashOffset = 0;
    uint16_t m_chunkLength = static_cast<uint16_t>(kFlashChunkSize);
    uint32_t m_bytesWritten = 0;
    int32_t m_waitCounter = 0;
    int32_t m_pidRetryCounter = 0;

private:
    void ReportProgress(CStepResult& result, int32_t value);

    CLibBinding& m_binding;
    std::vector<uint8_t> m_dmFrame = std::vector<uint8_t>(kDmFrameSize);
};

// Pauses the calling thread through the tool's time port.
void PauseFor(std::chrono::milliseconds duration);
