/*
 * Drives a framework thread's life: BeginThread creates the object through its run-time class and
 * hands it to the port, which calls RunMessageLoop on the new thread. There each message goes to
 * DispatchThreadMessage and the derived class's map.
 */
#include "framework/MsgThread.h"

#include "framework/IUiPort.h"

int CMsgThread::RunMessageLoop(const std::function<bool(ui::CMessage&)>& getMessage) {
    // ExitInstance runs even when InitInstance fails, with m_exitCode left unchanged.
    if (InitInstance()) {
        ui::CMessage message;
        while (getMessage(message)) DispatchThreadMessage(message);
        m_exitCode = static_cast<int>(message.wParam);
    }
    const int exitCode = ExitInstance();
    if (m_bAutoDelete) delete this;
    return exitCode;
}

bool CMsgThread::DispatchThreadMessage(const ui::CMessage& message) {
    const MessageMap map = GetMessageMap();
    for (size_t i = 0; i < map.count; ++i) {
        // The first matching entry wins; a duplicate later in the map is never called.
        if (map.entries[i].message == message.message) {
            (this->*map.entries[i].handler)(message.wParam, message.lParam);
            return true;
        }
    }
    return false;
}

CMsgThread* BeginThread(const CRuntimeClass& runtimeClass) {
    ui::IUiPort* port = ui::GetUiPort();
    if (!port || !runtimeClass.m_pfnCreateObject) return nullptr;
    CMsgThread* thread = runtimeClass.m_pfnCreateObject();
    if (!thread) return nullptr;
    thread->m_bAutoDelete = true;
    if (!port->StartThread(*thread)) {
        delete thread;
        return nullptr;
    }
    return thread;
}
