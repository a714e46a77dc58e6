/*
 * Implements the framework dialog. DoModal hands the dialog to the UI port, which feeds each
 * window message to HandleMessage. HandleMessage searches the derived class's message map first
 * and otherwise falls back to OnInitDialog, OnOK and OnCancel. The DDX helpers copy values between
 * controls and fields in the direction the CDataExchange names.
 */
#include "framework/Dialog.h"

void DDX_Control(CDataExchange& dx, int controlId, CProgressCtrl& control) {
    // The binding is made in both exchange directions; the control keeps the window pointer until
    // it is detached or rebound.
    control.Attach(&dx.m_window, controlId);
}

void DDX_Text(CDataExchange& dx, int controlId, std::wstring& value) {
    if (dx.m_bSaveAndValidate) {
        value = dx.m_window.GetControlText(controlId);
    } else {
        dx.m_window.SetControlText(controlId, value);
    }
}

void DDX_Check(CDataExchange& dx, int controlId, int32_t& value) {
    if (dx.m_bSaveAndValidate) {
        value = dx.m_window.GetCheck(controlId);
    } else {
        dx.m_window.SetCheck(controlId, value);
    }
}

intptr_t CDialog::DoModal() {
    ui::IUiPort* port = ui::GetUiPort();
    if (!port) return -1;
    return port->RunModal(*this, m_pParent ? m_pParent->GetSafeWindowId() : ui::kNoWindow);
}

bool CDialog::HandleMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result) {
    result = 0;
    const MessageMap map = GetMessageMap();
    // Entries are tried in map order and the first match wins. A kWmCommand entry matches only
    // when both the control ID and the notify code taken from wParam agree; otherwise the search
    // goes on.
    for (size_t i = 0; i < map.count; ++i) {
        const MapEntry& entry = map.entries[i];
        if (entry.message != message) continue;
        if (message == ui::kWmCommand) {
            if (entry.controlId != ui::CommandControlId(wParam) || entry.notifyCode != ui::CommandNotifyCode(wParam)) {
                continue;
            }
            (this->*entry.command)();
            return true;
        }
        // An Ex handler's own answer decides whether default processing follows.
        if (entry.handlerEx) return (this->*entry.handlerEx)(wParam, lParam, result);
        (this->*entry.handler)(wParam, lParam);
        // WM_DESTROY continues into the default processing after the handler.
        return message != ui::kWmDestroy;
    }
    switch (message) {
        case ui::kWmInitDialog:
            result = OnInitDialog() ? 1 : 0;
            return true;
        case ui::kWmCommand:
            // Other notifications, and clicks on buttons other than IDOK and IDCANCEL that have no
            // map entry, go to default processing.
            if (ui::CommandNotifyCode(wParam) != ui::kBnClicked) return false;
            if (ui::CommandControlId(wParam) == static_cast<uint32_t>(ui::kIdOk)) {
                OnOK();
                return true;
            }
            if (ui::CommandControlId(wParam) == static_cast<uint32_t>(ui::kIdCancel)) {
                OnCancel();
                return true;
            }
            return false;
        default:
            return false;
    }
}

bool CDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

bool CDialog::UpdateData(bool saveAndValidate) {
    // With no window attached, no exchange runs and false comes back, so OnOK then does not end
    // the dialog.
    if (!m_pWindow) return false;
    CDataExchange dx(*m_pWindow, saveAndValidate);
    DoDataExchange(dx);
    return true;
}

void CDialog::EndDialog(intptr_t result) {
    // The result is only passed to the attached window. Ending a dialog with no window attached
    // does nothing.
    if (m_pWindow) m_pWindow->EndDialog(result);
}

void CDialog::OnOK() {
    if (UpdateData(true)) EndDialog(ui::kIdOk);
}

void CDialog::OnCancel() { EndDialog(ui::kIdCancel); }
