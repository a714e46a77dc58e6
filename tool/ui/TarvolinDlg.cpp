/*
 * Turns the main dialog's clicks into start messages posted to the worker thread's queue. It turns
 * the worker's posted progress, result and exit messages back into the bar, message boxes and
 * re-enabled buttons. OnInitDialog creates the shared g_pLibBinding before starting the worker,
 * and OnDestroy deletes it. Closing runs through OnCancelRequest, which asks the worker to quit;
 * the dialog ends only when WM_WORKER_EXIT arrives, after the worker has released the device.
 */
#include "ui/TarvolinDlg.h"

#include <algorithm>
#include <chrono>

#include "app/ToolPorts.h"
#include "app/win32/resource.h"
#include "binding/LibBinding.h"
#include "config/ToolConfig.h"
#include "firmware/FirmwareImage.h"
#include "flash/FlowMessages.h"
#include "flash/ResultCodes.h"
#include "ui/AboutDlg.h"
#include "ui/DialogTexts.h"
#include "worker/DownFwThread.h"

// The worker's PostToDialog sends nothing while this is null.
CTARVOLINDlg* g_pMainDlg = nullptr;

namespace {

constexpr uintptr_t kNoParam = 0;
constexpr int kProgressCleared = 0;
// The pause after the quit request gives the worker a moment to take it.
constexpr std::chrono::milliseconds kQuitRequestPause{1};

// The file picker: image files first, any file second.
constexpr wchar_t kFwFileExtension[] = L"bin";
constexpr wchar_t kFwFileFilter[] = L"Binary Files (*.bin)|*.bin|All Files (*.*)|*.*||";
constexpr uint32_t kOfnHideReadOnly = 0x0004;
constexpr uint32_t kOfnPathMustExist = 0x0800;

ui::IUiPort* Port() { return ui::GetUiPort(); }

}  // namespace

CTARVOLINDlg::CTARVOLINDlg(CDialog* parent) : CDialog(IDD_TARVOLIN_DIALOG, parent) {
    if (Port()) m_hIcon = Port()->LoadAppIcon(IDR_MAINFRAME);
}

CTARVOLINDlg::~CTARVOLINDlg() = default;

CDialog::MessageMap CTARVOLINDlg::GetMessageMap() const {
    static const MapEntry kMap[] = {
        DialogMessageEntryEx(ui::kWmSysCommand, &CTARVOLINDlg::OnSysCommand),
        DialogMessageEntryEx(ui::kWmPaint, &CTARVOLINDlg::OnPaint),
        DialogMessageEntryEx(ui::kWmQueryDragIcon, &CTARVOLINDlg::OnQueryDragIcon),
        DialogMessageEntry(ui::kWmDestroy, &CTARVOLINDlg::OnDestroy),
        DialogCommandEntry(ui::kIdCancel, ui::kBnClicked, &CTARVOLINDlg::OnCancelRequest),
        DialogMessageEntry(WM_WORKER_EXIT, &CTARVOLINDlg::OnWorkerExit),
        DialogMessageEntry(WM_WORKER_RESULT, &CTARVOLINDlg::OnWorkerResult),
        DialogMessageEntry(WM_WORKER_PROGRESS, &CTARVOLINDlg::OnWorkerProgress),
        DialogMessageEntry(WM_DM_DOWNLOAD_DONE, &CTARVOLINDlg::OnDmDownloadDone),
        DialogMessageEntry(WM_REVISION_RESULT, &CTARVOLINDlg::OnRevisionResult),
        DialogCommandEntry(IDC_DOWNLOAD, ui::kBnClicked, &CTARVOLINDlg::OnBnClickedDownload),
        DialogCommandEntry(IDC_BROWSE, ui::kBnClicked, &CTARVOLINDlg::OnBnClickedBrowse),
        DialogCommandEntry(IDC_ERASE, ui::kBnClicked, &CTARVOLINDlg::OnBnClickedErase),
        DialogCommandEntry(IDC_KEEP_VENDOR_INFO, ui::kBnClicked, &CTARVOLINDlg::OnBnClickedKeepVendorInfo),
        DialogCommandEntry(IDC_GET_REVISION, ui::kBnClicked, &CTARVOLINDlg::OnBnClickedGetRevision),
        // Enter would end the dialog without the Cancel sequence, while the
        // worker may still use the binding that closing destroys.
        DialogCommandEntry(ui::kIdOk, ui::kBnClicked, &CTARVOLINDlg::OnEnterKey),
    };
    return {kMap, sizeof kMap / sizeof kMap[0]};
}

// UpdateData(true) reads the path edit box and keep-vendor check into these fields before a start,
// and UpdateData(false) shows the fields in the controls.
void CTARVOLINDlg::DoDataExchange(CDataExchange& dx) {
    DDX_Control(dx, IDC_PROGRESS, m_progress);
    DDX_Text(dx, IDC_FW_PATH, m_strPath);
    DDX_Check(dx, IDC_KEEP_VENDOR_INFO, m_bKeepVendorInfo);
}

bool CTARVOLINDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    const std::wstring aboutItem = Port()->LoadResString(IDS_ABOUTBOX);
    if (!aboutItem.empty()) m_pWindow->AppendSystemMenuItem(IDM_ABOUTBOX, aboutItem);
    m_pWindow->SetIcons(m_hIcon);

    // Nothing in this tool enables them again.
    m_pWindow->EnableControl(IDC_ERASE, false);
    m_pWindow->EnableControl(IDC_KEEP_VENDOR_INFO, false);

    // The configured path is stored as ANSI and widened here; ResolveFwPath only ever sees a
    // non-empty path.
    if (g_pIniFile) m_strPath = AnsiToWide(g_pIniFile->GetString(kConfigSection, kConfigKeyFwPath, ""));
    if (!m_strPath.empty()) ResolveFwPath(m_strPath);
    UpdateData(false);

    // The binding must exist before BeginThread, because the worker's constructor builds its flash
    // steps on it and, without it, answers every step with a library-load failure.
    if (!g_pLibBinding) g_pLibBinding = new CLibBinding;
    if (!g_pDownFwThread) {
        g_pDownFwThread = static_cast<CDownFwThread*>(BeginThread(CDownFwThread::classCDownFwThread));
    }
    if (g_pDownFwThread) {
        m_workerThreadId = g_pDownFwThread->m_nThreadID;
    } else {
        // Without a worker nothing could answer a start message.
        EnableStartButtons(false);
    }
    return true;
}

bool CTARVOLINDlg::OnSysCommand(uintptr_t wParam, intptr_t, intptr_t&) {
    // The system's four low bits are masked off before comparing, and every other command returns
    // false, unhandled.
    if ((wParam & ui::kSysCommandMask) != IDM_ABOUTBOX) return false;
    CAboutDlg about(this);
    about.DoModal();
    return true;
}

bool CTARVOLINDlg::OnPaint(uintptr_t, intptr_t, intptr_t&) {
    if (!m_pWindow->IsMinimised()) return false;
    m_pWindow->PaintIconCentred(m_hIcon);
    return true;
}

bool CTARVOLINDlg::OnQueryDragIcon(uintptr_t, intptr_t, intptr_t& result) {
    result = reinterpret_cast<intptr_t>(m_hIcon);
    return true;
}

void CTARVOLINDlg::OnDestroy(uintptr_t, intptr_t) {
    // The last path shown is saved under the key OnInitDialog reads, so the next start shows it
    // again.
    if (g_pIniFile) g_pIniFile->SetString(kConfigSection, kConfigKeyFwPath, WideToAnsi(m_strPath), true);
    // Closing normally arrives through OnWorkerExit, which the worker posts from ExitInstance
    // after its last use of the binding.
    delete g_pLibBinding;
    g_pLibBinding = nullptr;
}

// Bound to IDCANCEL, which Escape, the close box and the system menu's Close also send; it never
// ends the dialog itself.
void CTARVOLINDlg::OnCancelRequest() {
    // A second request while the worker finishes its step changes nothing:
    // the first one is already in its queue.
    if (m_quitRequested) return;
    if (g_pDownFwThread) {
        // Set before posting, so StartOperation and PostToWorker stop addressing the worker from
        // now on, even when the post fails.
        m_quitRequested = true;
        // On success the worker's ExitInstance later posts WM_WORKER_EXIT; when its queue is gone
        // the post fails and the dialog posts that message to itself below.
        if (Port()->PostToThread(m_workerThreadId, ui::kWmQuit, kNoParam, 0)) {
            ordwen::GetToolPorts().time->Sleep(kQuitRequestPause);
            return;
        }
        // The worker's queue is gone, so no WM_WORKER_EXIT will come.
    }
    PostToSelf(WM_WORKER_EXIT, kNoParam);
}

void CTARVOLINDlg::OnEnterKey() {}

void CTARVOLINDlg::OnWorkerExit(uintptr_t, intptr_t) {
    // The worker object deletes itself as its loop ends, so the pointer is dropped before the
    // dialog ends.
    g_pDownFwThread = nullptr;
    CDialog::OnCancel();
}

void CTARVOLINDlg::OnWorkerResult(uintptr_t wParam, intptr_t) {
    // Posted first, so the worker closes the device and frees the library while the box is up; the
    // box is modal but the worker keeps running.
    PostToWorker(WM_RELEASE_DEVICE);
    const int32_t result = static_cast<int32_t>(wParam);
    // Two codes map to success strings, and any other result code is itself the string ID of its
    // error text: failure code N loads string N, and a code with no string shows an empty box.
    if (result == kResultDownloadDone) {
        ShowBox(Port()->LoadResString(kResultDownloadSucceed), ui::MessageBoxIcon::None);
    } else if (result == kResultEraseDone) {
        ShowBox(Port()->LoadResString(kResultEraseSucceed), ui::MessageBoxIcon::None);
    } else {
        ShowBox(Port()->LoadResString(result), ui::MessageBoxIcon::Error);
    }
    // Posted rather than set, so the reset queues behind progress values the worker posted
    // earlier.
    PostToSelf(WM_WORKER_PROGRESS, kProgressCleared);
    EnableStartButtons(true);
}

void CTARVOLINDlg::OnWorkerProgress(uintptr_t wParam, intptr_t) { m_progress.SetPos(static_cast<int>(wParam)); }

void CTARVOLINDlg::OnDmDownloadDone(uintptr_t, intptr_t) {
    uint8_t inquiry[kInquiryLength] = {};
    // Here the device is released only after the box is dismissed, the reverse of OnWorkerResult;
    // a missing binding leaves all bytes zero.
    if (g_pLibBinding) std::copy(g_pLibBinding->m_inquiry, g_pLibBinding->m_inquiry + kInquiryLength, inquiry);
    ShowBox(FormatDmDoneText(inquiry), ui::MessageBoxIcon::None);
    PostToWorker(WM_RELEASE_DEVICE);
    PostToSelf(WM_WORKER_PROGRESS, kProgressCleared);
    EnableStartButtons(true);
}

void CTARVOLINDlg::OnRevisionResult(uintptr_t wParam, intptr_t) {
    const ordwen::LocalTime now = ordwen::GetToolPorts().time->Now();
    // wParam holds the four revision bytes packed lowest first, or the worker's failure marker,
    // which is formatted the same way.
    m_pWindow->SetControlText(IDC_REVISION_INFO, FormatRevisionLine(static_cast<uint32_t>(wParam), now));
    EnableStartButtons(true);
}

void CTARVOLINDlg::OnBnClickedDownload() {
    UpdateData(true);
    EnableStartButtons(false);
    g_pLibBinding->SetFwPath(m_strPath);
    // Keep-vendor unchecked (0) gives erase flag 1, and checked gives 0.
    g_pLibBinding->m_eraseFlag = m_bKeepVendorInfo == 0 ? 1 : 0;
    StartOperation(WM_DOWNLOAD_START);
}

void CTARVOLINDlg::OnBnClickedErase() {
    UpdateData(true);
    EnableStartButtons(false);
    g_pLibBinding->m_eraseFlag = m_bKeepVendorInfo == 0 ? 1 : 0;
    StartOperation(WM_ERASE_START);
}

void CTARVOLINDlg::OnBnClickedGetRevision() {
    EnableStartButtons(false);
    StartOperation(WM_GET_REVISION);
}

void CTARVOLINDlg::OnBnClickedKeepVendorInfo() {}

void CTARVOLINDlg::OnBnClickedBrowse() {
    ui::CFilePickRequest request;
    request.defaultExtension = kFwFileExtension;
    request.filter = kFwFileFilter;
    request.flags = kOfnHideReadOnly | kOfnPathMustExist;
    std::wstring chosen;
    if (!Port()->PickOpenFile(request, GetSafeWindowId(), chosen)) return;
    m_strPath = chosen;
    UpdateData(false);
}

void CTARVOLINDlg::StartOperation(uint32_t message) {
    // No worker, or one that is ending, cannot answer: back to idle at once
    // rather than leaving the buttons disabled for good.
    if (m_quitRequested || !g_pDownFwThread ||
        !Port()->PostToThread(m_workerThreadId, message, kNoParam, 0)) {
        // Example: after a quit request the buttons stay disabled, as the dialog is closing. With
        // a worker present but a failed post, both conditions hold and the buttons are enabled
        // again.
        EnableStartButtons(!m_quitRequested && g_pDownFwThread != nullptr);
    }
}

void CTARVOLINDlg::EnableStartButtons(bool enable) {
    m_pWindow->EnableControl(IDC_DOWNLOAD, enable);
    m_pWindow->EnableControl(IDC_GET_REVISION, enable);
}

void CTARVOLINDlg::PostToWorker(uint32_t message) {
    if (g_pDownFwThread && !m_quitRequested) Port()->PostToThread(m_workerThreadId, message, kNoParam, 0);
}

void CTARVOLINDlg::PostToSelf(uint32_t message, uintptr_t wParam) {
    Port()->PostToWindow(GetSafeWindowId(), message, wParam, 0);
}

int CTARVOLINDlg::ShowBox(const std::wstring& text, ui::MessageBoxIcon icon) {
    // The caption is the executable's file name without folders or extension, built at each call.
    const std::wstring caption = ProgramNameFromPath(ordwen::GetToolPorts().module->GetExecutablePath());
    return m_pWindow->ShowMessageBox(text, caption, icon);
}
