// A modal dialog of the framework: created from a template of the program's
// resources, with data exchange between its controls and its fields and a
// message map that binds messages and control notifications to handlers.
// The behaviour lives here and in the derived classes; what the window does
// on screen is the IDialogWindow the port attaches while the dialog runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/IUiPort.h"
#include "framework/UiTypes.h"

class CDialog;

// One direction of a data exchange and the window it runs against.
class CDataExchange {
public:
    CDataExchange(ui::IDialogWindow& window, bool saveAndValidate)
        : m_window(window), m_bSaveAndValidate(saveAndValidate) {}
    ui::IDialogWindow& m_window;
    // true: controls to fields; false: fields to controls.
    const bool m_bSaveAndValidate;
};

// A progress bar bound to a control of a dialog.
class CProgressCtrl {
public:
    void Attach(ui::IDialogWindow* window, int controlId) {
        m_pWindow = window;
        m_controlId = controlId;
    }
    void Detach() { m_pWindow = nullptr; }
    void SetPos(int position) {
        if (m_pWindow) m_pWindow->SetProgressPos(m_controlId, position);
    }

private:
    ui::IDialogWindow* m_pWindow = nullptr;
    int m_controlId = 0;
};

void DDX_Control(CDataExchange& dx, int controlId, CProgressCtrl& control);
void DDX_Text(CDataExchange& dx, int controlId, std::wstring& value);
void DDX_Check(CDataExchange& dx, int controlId, int32_t& value);

class CDialog {
public:
    // A handler that always handles its message.
    using Handler = void (CDialog::*)(uintptr_t wParam, intptr_t lParam);
    // A handler that may leave its message to the default processing: it
    // returns false for that, or true with the message's result.
    using HandlerEx = bool (CDialog::*)(uintptr_t wParam, intptr_t lParam, intptr_t& result);
    // A button or menu command.
    using CommandHandler = void (CDialog::*)();
    struct MapEntry {
        uint32_t message;
        uint32_t controlId;   // WM_COMMAND only
        uint32_t notifyCode;  // WM_COMMAND only
        Handler handler;
        HandlerEx handlerEx;
        CommandHandler command;
    };
    struct MessageMap {
        const MapEntry* entries;
        size_t count;
    };

    explicit CDialog(int templateId, CDialog* parent = nullptr) : m_templateId(templateId), m_pParent(parent) {}
    virtual ~CDialog() = default;
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Runs the dialog modally through the user interface port; the value
    // given to EndDialog, or -1 when the dialog could not be created.
    intptr_t DoModal();

    // Called by the port for every message of the dialog's window, from
    // creation (kWmInitDialog) to destruction (kWmDestroy). True when the
    // dialog handled it, with `result` for the system; false leaves it to
    // the default processing.
    bool HandleMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result);

    // The port attaches the window before kWmInitDialog and detaches it after
    // kWmDestroy.
    void AttachWindow(ui::IDialogWindow* window) { m_pWindow = window; }
    ui::IDialogWindow* Window() const { return m_pWindow; }
    ui::WindowId GetSafeWindowId() const { return m_pWindow ? m_pWindow->Id() : ui::kNoWindow; }
    int TemplateId() const { return m_templateId; }

    // Runs the data exchange: true copies the controls into the fields.
    bool UpdateData(bool saveAndValidate = true);
    void EndDialog(intptr_t result);

protected:
    virtual bool OnInitDialog();
    virtual void DoDataExchange(CDataExchange& dx) {}
    virtual MessageMap GetMessageMap() const { return {nullptr, 0}; }
    // The framework's default actions for IDOK and IDCANCEL: both end the
    // dialog. A derived class's map entry for either command takes their place.
    virtual void OnOK();
    virtual void OnCancel();

    int m_templateId;
    CDialog* m_pParent;
    ui::IDialogWindow* m_pWindow = nullptr;
};

template <typename Derived>
constexpr CDialog::MapEntry DialogMessageEntry(uint32_t message, void (Derived::*handler)(uintptr_t, intptr_t)) {
    return {message, 0, 0, static_cast<CDialog::Handler>(handler), nullptr, nullptr};
}
template <typename Derived>
constexpr CDialog::MapEntry DialogMessageEntryEx(uint32_t message,
                                                 bool (Derived::*handler)(uintptr_t, intptr_t, intptr_t&)) {
    return {message, 0, 0, nullptr, static_cast<CDialog::HandlerEx>(handler), nullptr};
}
template <typename Derived>
constexpr CDialog::MapEntry DialogCommandEntry(uint32_t controlId, uint32_t notifyCode, void (Derived::*handler)()) {
    return {ui::kWmCommand, controlId, notifyCode, nullptr, nullptr, static_cast<CDialog::CommandHandler>(handler)};
}
