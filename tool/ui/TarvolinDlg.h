// The main dialog: shows the firmware file, starts a download or a revision
// read on the worker thread and shows the worker's progress and outcome.
// It never calls the reader access library itself.
#pragma once

#include <cstdint>
#include <string>

#include "framework/Dialog.h"

class CTARVOLINDlg : public CDialog {
public:
    explicit CTARVOLINDlg(CDialog* parent = nullptr);
    ~CTARVOLINDlg() override;

    // Fields exchanged with the controls.
    ui::IconHandle m_hIcon = nullptr;
    CProgressCtrl m_progress;
    std::wstring m_strPath;
    int32_t m_bKeepVendorInfo = 0;

protected:
    MessageMap GetMessageMap() const override;
    void DoDataExchange(CDataExchange& dx) override;
    bool OnInitDialog() override;

    bool OnSysCommand(uintptr_t wParam, intptr_t lParam, intptr_t& result);
    bool OnPaint(uintptr_t wParam, intptr_t lParam, intptr_t& result);
    bool OnQueryDragIcon(uintptr_t wParam, intptr_t lParam, intptr_t& result);
    void OnDestroy(uintptr_t wParam, intptr_t lParam);
    void OnCancelRequest();
    void OnEnterKey();
    void OnWorkerExit(uintptr_t wParam, intptr_t lParam);
    void OnWorkerResult(uintptr_t wParam, intptr_t lParam);
    void OnWorkerProgress(uintptr_t wParam, intptr_t lParam);
    void OnDmDownloadDone(uintptr_t wParam, intptr_t lParam);
    void OnRevisionResult(uintptr_t wParam, intptr_t lParam);
    void OnBnClickedDownload();
    void OnBnClickedBrowse();
    void OnBnClickedErase();
    void OnBnClickedKeepVendorInfo();
    void OnBnClickedGetRevision();

private:
    // Disables the start buttons and posts a start message to the worker.
    void StartOperation(uint32_t message);
    void EnableStartButtons(bool enable);
    void PostToWorker(uint32_t message);
    void PostToSelf(uint32_t message, uintptr_t wParam);
    int ShowBox(const std::wstring& text, ui::MessageBoxIcon icon);

    // The worker's thread, remembered when it starts: the worker object
    // deletes itself when it ends, so only its ID is used afterwards.
    ui::ThreadId m_workerThreadId = ui::kNoThread;
    // Set once the worker has been asked to quit; the dialog then only
    // waits for WM_WORKER_EXIT.
    bool m_quitRequested = false;
};

// The main dialog while it exists; the worker posts to its window.
extern CTARVOLINDlg* g_pMainDlg;
