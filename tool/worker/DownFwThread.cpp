/*
 * Runs the reader operations on their own thread as chains of posted thread messages. A start
 * message begins a flow, each step handler runs one step through CFlashSteps, and the step's
 * answer either queues the next step message here or posts the outcome to the main dialog's
 * window. Steps use g_pLibBinding, which the dialog creates. A quit request ends the loop between
 * steps, and ExitInstance then releases the device and reports WM_WORKER_EXIT.
 */
#include "worker/DownFwThread.h"

#include "binding/LibBinding.h"
#include "firmware/FirmwareImage.h"
#include "flash/FlowMessages.h"
#include "flash/ResultCodes.h"
#include "framework/IUiPort.h"
#include "ui/TarvolinDlg.h"

// Set by the dialog from BeginThread and cleared there on WM_WORKER_EXIT.
CDownFwThread* g_pDownFwThread = nullptr;

namespace {
// Thread messages carry nothing in their parameters.
constexpr uintptr_t kNoParam = 0;
}  // namespace

const CRuntimeClass CDownFwThread::classCDownFwThread = {"CDownFwThread", &CDownFwThread::CreateObject};

CMsgThread* CDownFwThread::CreateObject() { return new CDownFwThread; }

// Created on the dialog's thread by BeginThread, after the dialog has made
// the binding.
CDownFwThread::CDownFwThread() {
    // Without a binding no steps are built, and every RunStep then reports a library-load failure.
    if (g_pLibBinding) {
        m_pSteps = std::make_unique<CFlashSteps>(*g_pLibBinding);
        // Posts each progress value when the steps report it; capturing this holds because
        // m_pSteps, which keeps the callback, is owned by this object.
        m_pSteps->m_onProgress = [this](int32_t value) {
            PostToDialog(WM_WORKER_PROGRESS, static_cast<uintptr_t>(value));
        };
    }
}

CDownFwThread::~CDownFwThread() = default;

CMsgThread::MessageMap CDownFwThread::GetMessageMap() const {
    static const MapEntry kMap[] = {
        ThreadMapEntry(WM_DOWNLOAD_START, &CDownFwThread::OnDownloadStart),
        ThreadMapEntry(WM_DOWNLOAD_DETECT, &CDownFwThread::OnDownloadDetect),
        ThreadMapEntry(WM_DOWNLOAD_CHECK_MODE, &CDownFwThread::OnDownloadCheckMode),
        ThreadMapEntry(WM_DOWNLOAD_WAIT_ROM, &CDownFwThread::OnDownloadWaitRom),
        ThreadMapEntry(WM_DOWNLOAD_ERASE, &CDownFwThread::OnDownloadErase),
        ThreadMapEntry(WM_DOWNLOAD_WRITE, &CDownFwThread::OnDownloadWrite),
        ThreadMapEntry(WM_DOWNLOAD_RESET, &CDownFwThread::OnDownloadReset),
        ThreadMapEntry(WM_DOWNLOAD_WAIT_FLASH, &CDownFwThread::OnDownloadWaitFlash),
        ThreadMapEntry(WM_RELEASE_DEVICE, &CDownFwThread::OnReleaseDevice),
        ThreadMapEntry(WM_ERASE_START, &CDownFwThread::OnEraseStart),
        ThreadMapEntry(WM_ERASE_DETECT, &CDownFwThread::OnEraseDetect),
        ThreadMapEntry(WM_ERASE_RESET_ROM, &CDownFwThread::OnEraseResetRom),
        ThreadMapEntry(WM_ERASE_WAIT_ROM, &CDownFwThread::OnEraseWaitRom),
        ThreadMapEntry(WM_ERASE_FLASH, &CDownFwThread::OnEraseFlash),
        ThreadMapEntry(WM_ERASE_RESET, &CDownFwThread::OnEraseReset),
        ThreadMapEntry(WM_ERASE_WAIT_FLASH, &CDownFwThread::OnEraseWaitFlash),
        ThreadMapEntry(WM_DM_RESET_ROM, &CDownFwThread::OnDmResetRom),
        ThreadMapEntry(WM_DM_WAIT_ROM, &CDownFwThread::OnDmWaitRom),
        ThreadMapEntry(WM_DM_ERASE, &CDownFwThread::OnDmErase),
        ThreadMapEntry(WM_DM_WRITE, &CDownFwThread::OnDmWrite),
        ThreadMapEntry(WM_DM_RESET, &CDownFwThread::OnDmReset),
        ThreadMapEntry(WM_DM_WAIT_FLASH, &CDownFwThread::OnDmWaitFlash),
        ThreadMapEntry(WM_DM_INQUIRY, &CDownFwThread::OnDmInquiry),
        ThreadMapEntry(WM_GET_REVISION, &CDownFwThread::OnGetRevision),
    };
    return {kMap, sizeof kMap / sizeof kMap[0]};
}

bool CDownFwThread::InitInstance() { return true; }

int CDownFwThread::ExitInstance() {
    // Runs on the worker thread after the quit message: the device is closed and the library freed
    // before the dialog is told, and the dialog then deletes the binding.
    OnReleaseDevice(kNoParam, 0);
    // A flow cut short by the quit posts no result.
    if (m_flowRunning) EndFlow();
    PostToDialog(WM_WORKER_EXIT, kNoParam);
    return CMsgThread::ExitInstance();
}

void CDownFwThread::PostToDialog(uint32_t message, uintptr_t wParam) {
    ui::IUiPort* port = ui::GetUiPort();
    // Nothing is posted while the port or g_pMainDlg is null, and a failed post is ignored.
    if (port && g_pMainDlg) port->PostToWindow(g_pMainDlg->GetSafeWindowId(), message, wParam, 0);
}

void CDownFwThread::PostToSelf(uint32_t message) {
    ui::IUiPort* port = ui::GetUiPort();
    // The next step queues behind anything already waiting, so a quit request posted earlier is
    // taken before it runs.
    if (port) port->PostToThread(m_nThreadID, message, kNoParam, 0);
}

void CDownFwThread::BeginFlow() { m_flowRunning = true; }

void CDownFwThread::EndFlow() { m_flowRunning = false; }

void CDownFwThread::RunStep(uint32_t message) {
    if (!m_pSteps) {
        PostToDialog(WM_WORKER_RESULT, kResultLoadLibFail);
        return;
    }
    CStepResult step;
    // Run fills step with progress values, the kind of answer and its next message or result code.
    m_pSteps->Run(message, step);
    for (int32_t value : step.progress) PostToDialog(WM_WORKER_PROGRESS, static_cast<uintptr_t>(value));
    switch (step.kind) {
        // Example: a step answering Next with WM_DOWNLOAD_DETECT queues that message, and
        // OnDownloadDetect runs it on the loop's next turn.
        case CStepResult::Kind::Next:
            PostToSelf(step.next);
            return;
        // The dialog shows the code and posts WM_RELEASE_DEVICE back.
        case CStepResult::Kind::Result:
            EndFlow();
            PostToDialog(WM_WORKER_RESULT, static_cast<uintptr_t>(step.resultCode));
            return;
        // No code travels here; the dialog reads the INQUIRY bytes from the binding itself.
        case CStepResult::Kind::DmDownloadDone:
            EndFlow();
            PostToDialog(WM_DM_DOWNLOAD_DONE, kNoParam);
            return;
    }
}

// Only the two start handlers set m_flowRunning, which ExitInstance reads.
void CDownFwThread::OnDownloadStart(uintptr_t, intptr_t) {
    BeginFlow();
    RunStep(WM_DOWNLOAD_START);
}
void CDownFwThread::OnDownloadDetect(uintptr_t, intptr_t) { RunStep(WM_DOWNLOAD_DETECT); }
void CDownFwThread::OnDownloadCheckMode(uintptr_t, intptr_t) { RunStep(WM_DOWNLOAD_CHECK_MODE); }
void CDownFwThread::OnDownloadWaitRom(uintptr_t, intptr_t) { RunStep(WM_DOWNLOAD_WAIT_ROM); }
void CDownFwThread::OnDownloadErase(uintptr_t, intptr_t) { RunStep(WM_DOWNLOAD_ERASE); }
void CDownFwThread::OnDownloadWrite(uintptr_t, intptr_t) { RunStep(WM_DOWNLOAD_WRITE); }
void CDownFwThread::OnDownloadReset(uintptr_t, intptr_t) { RunStep(WM_DOWNLOAD_RESET); }
void CDownFwThread::OnDownloadWaitFlash(uintptr_t, intptr_t) { RunStep(WM_DOWNLOAD_WAIT_FLASH); }

void CDownFwThread::OnReleaseDevice(uintptr_t, intptr_t) {
    // Requested by the dialog after each result or Dm completion and run again in ExitInstance, so
    // it may meet a device already closed.
    if (g_pLibBinding) {
        g_pLibBinding->CloseDevice();
        g_pLibBinding->FreeLib();
    }
}

void CDownFwThread::OnEraseStart(uintptr_t, intptr_t) {
    BeginFlow();
    RunStep(WM_ERASE_START);
}
void CDownFwThread::OnEraseDetect(uintptr_t, intptr_t) { RunStep(WM_ERASE_DETECT); }
void CDownFwThread::OnEraseResetRom(uintptr_t, intptr_t) { RunStep(WM_ERASE_RESET_ROM); }
void CDownFwThread::OnEraseWaitRom(uintptr_t, intptr_t) { RunStep(WM_ERASE_WAIT_ROM); }
void CDownFwThread::OnEraseFlash(uintptr_t, intptr_t) { RunStep(WM_ERASE_FLASH); }
void CDownFwThread::OnEraseReset(uintptr_t, intptr_t) { RunStep(WM_ERASE_RESET); }
void CDownFwThread::OnEraseWaitFlash(uintptr_t, intptr_t) { RunStep(WM_ERASE_WAIT_FLASH); }

void CDownFwThread::OnDmResetRom(uintptr_t, intptr_t) { RunStep(WM_DM_RESET_ROM); }
void CDownFwThread::OnDmWaitRom(uintptr_t, intptr_t) { RunStep(WM_DM_WAIT_ROM); }
void CDownFwThread::OnDmErase(uintptr_t, intptr_t) { RunStep(WM_DM_ERASE); }
void CDownFwThread::OnDmWrite(uintptr_t, intptr_t) { RunStep(WM_DM_WRITE); }
void CDownFwThread::OnDmReset(uintptr_t, intptr_t) { RunStep(WM_DM_RESET); }
void CDownFwThread::OnDmWaitFlash(uintptr_t, intptr_t) { RunStep(WM_DM_WAIT_FLASH); }
void CDownFwThread::OnDmInquiry(uintptr_t, intptr_t) { RunStep(WM_DM_INQUIRY); }

void CDownFwThread::OnGetRevision(uintptr_t, intptr_t) {
    // Without a binding both messages go out: the failure code for its box, then the marker for
    // the revision line, which re-enables the buttons.
    if (!g_pLibBinding) {
        PostToDialog(WM_WORKER_RESULT, kResultLoadLibFail);
        PostToDialog(WM_REVISION_RESULT, kRevisionFailMarker);
        return;
    }
    // The revision read runs at once on this thread, outside the step chain and without BeginFlow.
    const CRevisionAnswer answer = ReadRevision(*g_pLibBinding);
    // Zero means success, and the revision line is posted in either case.
    if (answer.failureCode != 0) PostToDialog(WM_WORKER_RESULT, static_cast<uintptr_t>(answer.failureCode));
    PostToDialog(WM_REVISION_RESULT, answer.revision);
}
