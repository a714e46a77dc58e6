// The worker thread of the dialog: every call into the reader access library
// runs here. The dialog starts a flow with a thread message; each handler runs
// one step of the flow and posts what the step asks for: its progress to the
// dialog, then either the next step to this thread or the flow's final
// message to the dialog.
#pragma once

#include <cstdint>
#include <memory>

#include "flash/FlashSteps.h"
#include "framework/MsgThread.h"

class CDownFwThread : public CMsgThread {
public:
    static const CRuntimeClass classCDownFwThread;
    static CMsgThread* CreateObject();

    CDownFwThread();
    ~CDownFwThread() override;

    const CRuntimeClass& GetRuntimeClass() const override { return classCDownFwThread; }
    bool InitInstance() override;
    // Releases the reader and the library, then tells the dialog the worker
    // has ended.
    int ExitInstance() override;

    void OnDownloadStart(uintptr_t wParam, intptr_t lParam);
    void OnDownloadDetect(uintptr_t wParam, intptr_t lParam);
    void OnDownloadCheckMode(uintptr_t wParam, intptr_t lParam);
    void OnDownloadWaitRom(uintptr_t wParam, intptr_t lParam);
    void OnDownloadErase(uintptr_t wParam, intptr_t lParam);
    void OnDownloadWrite(uintptr_t wParam, intptr_t lParam);
    void OnDownloadReset(uintptr_t wParam, intptr_t lParam);
    void OnDownloadWaitFlash(uintptr_t wParam, intptr_t lParam);
    void OnReleaseDevice(uintptr_t wParam, intptr_t lParam);
    void OnEraseStart(uintptr_t wParam, intptr_t lParam);
    void OnEraseDetect(uintptr_t wParam, intptr_t lParam);
    void OnEraseResetRom(uintptr_t wParam, intptr_t lParam);
    void OnEraseWaitRom(uintptr_t wParam, intptr_t lParam);
    void OnEraseFlash(uintptr_t wParam, intptr_t lParam);
    void OnEraseReset(uintptr_t wParam, intptr_t lParam);
    void OnEraseWaitFlash(uintptr_t wParam, intptr_t lParam);
    void OnDmResetRom(uintptr_t wParam, intptr_t lParam);
    void OnDmWaitRom(uintptr_t wParam, intptr_t lParam);
    void OnDmErase(uintptr_t wParam, intptr_t lParam);
    void OnDmWrite(uintptr_t wParam, intptr_t lParam);
    void OnDmReset(uintptr_t wParam, intptr_t lParam);
    void OnDmWaitFlash(uintptr_t wParam, intptr_t lParam);
    void OnDmInquiry(uintptr_t wParam, intptr_t lParam);
    void OnGetRevision(uintptr_t wParam, intptr_t lParam);

protected:
    MessageMap GetMessageMap() const override;

private:
    // Runs the step of `message` and posts what it asks for.
    void RunStep(uint32_t message);
    // A flow begins with its start message and ends with its final message
    // to the dialog, or when the worker ends in the middle of it. These two
    // are the only places that mark either edge.
    void BeginFlow();
    void EndFlow();
    void PostToDialog(uint32_t message, uintptr_t wParam);
    void PostToSelf(uint32_t message);

    // The step state (flash offset, chunk length, bytes written, wait and PID
    // retry counters) on the process's binding.
    std::unique_ptr<CFlashSteps> m_pSteps;
    bool m_flowRunning = false;
};

// The worker of the dialog; set when the dialog starts it. The object deletes
// itself when its thread ends, so nobody uses it after asking it to quit.
extern CDownFwThread* g_pDownFwThread;
