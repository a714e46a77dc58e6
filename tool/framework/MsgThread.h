// A user-interface thread of the framework: an object with its own message
// queue and a message map that binds thread messages to handlers. Threads are
// created by run-time class and delete themselves when their loop ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "framework/UiTypes.h"

class CMsgThread;

// What the framework knows of a class it can create by name.
struct CRuntimeClass {
    const char* m_lpszClassName;
    CMsgThread* (*m_pfnCreateObject)();
};

class CMsgThread {
public:
    using Handler = void (CMsgThread::*)(uintptr_t wParam, intptr_t lParam);
    struct MapEntry {
        uint32_t message;
        Handler handler;
    };
    struct MessageMap {
        const MapEntry* entries;
        size_t count;
    };

    virtual ~CMsgThread() = default;
    virtual const CRuntimeClass& GetRuntimeClass() const = 0;
    // Runs on the new thread before its first message; false ends it at once.
    virtual bool InitInstance() { return true; }
    // Runs on the thread after its loop ended; returns the thread's exit code.
    virtual int ExitInstance() { return m_exitCode; }

    // The thread's body, called by the port on the new thread: InitInstance,
    // then every message until the quit message (`getMessage` returns false
    // for it and leaves its wParam in the message), then ExitInstance; the
    // object deletes itself afterwards when m_bAutoDelete is set. Returns the
    // exit code.
    int RunMessageLoop(const std::function<bool(ui::CMessage&)>& getMessage);

    // Calls the handler the map binds to the message; false when none does.
    bool DispatchThreadMessage(const ui::CMessage& message);

    ui::ThreadId m_nThreadID = ui::kNoThread;
    bool m_bAutoDelete = true;

protected:
    virtual MessageMap GetMessageMap() const = 0;
    // The quit message's wParam, the usual exit code.
    int m_exitCode = 0;
};

// Binds a handler of a derived thread class into its message map.
template <typename Derived>
constexpr CMsgThread::MapEntry ThreadMapEntry(uint32_t message, void (Derived::*handler)(uintptr_t, intptr_t)) {
    return {message, static_cast<CMsgThread::Handler>(handler)};
}

// Creates a thread object of the class and starts it through the user
// interface port at normal priority with the default stack. Returns the
// running object, or null when it could not be started (the object is then
// deleted again).
CMsgThread* BeginThread(const CRuntimeClass& runtimeClass);
