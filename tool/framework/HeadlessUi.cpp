/*
 * Implements the user interface port without a screen. CMessageQueue is a
 * mutex-and-condition-variable FIFO shared by posting and taking threads. StartThread gives each
 * CMsgThread a real std::thread that blocks on its own queue until kWmQuit. A window's queue is
 * drained only by PumpUntil on the caller's thread. Send is the path by which outside input
 * reaches a dialog's HandleMessage, and it destroys the window once EndDialog has set a result.
 * RunModal combines Open, the onModal script or an automatic IDOK, and a bounded pump until
 * destruction.
 */
#include "framework/HeadlessUi.h"

#include "framework/MsgThread.h"

namespace ui {
namespace {
// A thread waits for its next message this long at a time, for ever.
constexpr std::chrono::hours kThreadWaitSlice{1};
// A modal dialog that its script left open is given this long to end.
constexpr std::chrono::seconds kModalEndBound{60};
constexpr intptr_t kNotCreated = -1;
}  // namespace

void CMessageQueue::Post(const CMessage& message) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(message);
    }
    // Notifying after the lock is released keeps a woken taker from blocking on the mutex at once.
    m_posted.notify_all();
}

bool CMessageQueue::Take(CMessage& message, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate form rechecks the deque, so spurious wakeups are ignored and a queued message
    // returns at once, even with timeout 0. On timeout nothing is taken.
    if (!m_posted.wait_for(lock, timeout, [this] { return !m_messages.empty(); })) return false;
    message = m_messages.front();
    m_messages.pop_front();
    return true;
}

bool CMessageQueue::TryTake(CMessage& message) { return Take(message, std::chrono::milliseconds(0)); }

void CHeadlessWindow::SetProgressPos(int controlId, int position) {
    // operator[] creates a default Control for an unknown ID. Every position is also appended, in
    // order, to progressHistory.
    controls[controlId].progress = position;
    progressHistory.push_back(position);
}

int CHeadlessWindow::ShowMessageBox(const std::wstring& text, const std::wstring& caption, MessageBoxIcon icon) {
    boxes.push_back({text, caption, icon});
    // The box is recorded before it is answered. Without onMessageBox, every box is answered IDOK.
    return onMessageBox ? onMessageBox(boxes.back()) : kIdOk;
}

bool CHeadlessWindow::AppendSystemMenuItem(uint32_t command, const std::wstring& text) {
    systemMenu.emplace_back(command, text);
    return true;
}

CHeadlessUi::CHeadlessUi() = default;

CHeadlessUi::~CHeadlessUi() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only threads not yet ended get kWmQuit. Joining happens outside the lock, because each
        // ending thread takes m_mutex to mark itself ended.
        for (auto& [id, slot] : m_threads) {
            if (!slot.ended) slot.queue->Post({kWmQuit, 0, 0});
        }
    }
    for (std::thread& t : m_systemThreads) {
        if (t.joinable()) t.join();
    }
}

void CHeadlessUi::InitApplication(const std::wstring& settingsRoot) { settingsRoots.push_back(settingsRoot); }

bool CHeadlessUi::StartThread(CMsgThread& thread) {
    if (failThreadStart) return false;
    auto queue = std::make_shared<CMessageQueue>();
    ThreadId id;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        id = m_nextThreadId++;
        // The slot is registered before the system thread starts, so a PostToThread right after
        // StartThread finds the queue.
        m_threads[id] = {queue, false};
    }
    thread.m_nThreadID = id;
    ++startedThreads;
    CMsgThread* body = &thread;
    // The queue's shared_ptr is captured by value and stays alive in the thread. The CMsgThread is
    // only pointed to, so it must outlive the thread.
    m_systemThreads.emplace_back([this, body, queue, id] {
        body->RunMessageLoop([&queue](CMessage& message) {
            // Take is retried in one-hour slices, so the getter waits indefinitely. It answers
            // false only for kWmQuit, after writing that message into `message`.
            while (!queue->Take(message, kThreadWaitSlice)) {
            }
            return message.message != kWmQuit;
        });
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The flag is set under the lock before notifying, so JoinThreads sees it, and later
            // PostToThread calls return false.
            m_threads[id].ended = true;
        }
        m_threadEnded.notify_all();
    });
    return true;
}

bool CHeadlessUi::PostToThread(ThreadId thread, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_threads.find(thread);
    if (it == m_threads.end() || it->second.ended) return false;
    // Each accepted post is also logged for ThreadPosts; rejected posts are not logged.
    m_threadPosts.push_back({message, wParam, lParam});
    it->second.queue->Post({message, wParam, lParam});
    return true;
}

bool CHeadlessUi::PostToWindow(WindowId window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // onWindowPost runs before the lookup and outside the lock, so it also sees posts to unknown
    // or destroyed windows, which then return false.
    if (onWindowPost) onWindowPost(window, {message, wParam, lParam});
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_windows.find(window);
    if (it == m_windows.end()) return false;
    it->second->Queue().Post({message, wParam, lParam});
    return true;
}

std::vector<CMessage> CHeadlessUi::ThreadPosts() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A copy is taken under the lock, since posting threads may append concurrently.
    return m_threadPosts;
}

CHeadlessWindow& CHeadlessUi::Open(CDialog& dialog) {
    CHeadlessWindow& window = Attach(dialog);
    Send(window, kWmInitDialog);
    return window;
}

CHeadlessWindow& CHeadlessUi::Attach(CDialog& dialog) {
    CHeadlessWindow* window;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_ownedWindows keeps every window until the port goes, so returned references outlive
        // destruction. m_windows maps only live IDs, which start at 1.
        m_ownedWindows.push_back(std::make_unique<CHeadlessWindow>(m_nextWindowId++, dialog));
        window = m_ownedWindows.back().get();
        m_windows[window->Id()] = window;
    }
    dialog.AttachWindow(window);
    return *window;
}

intptr_t CHeadlessUi::Send(CHeadlessWindow& window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // A destroyed window ignores further messages and yields 0. For example, a Click on IDOK runs
    // OnOK, EndDialog sets endResult, and Destroy then follows here.
    if (window.destroyed) return 0;
    intptr_t result = 0;
    window.Dialog().HandleMessage(message, wParam, lParam, result);
    if (window.endResult && !window.destroyed) Destroy(window);
    return result;
}

void CHeadlessUi::Click(CHeadlessWindow& window, int controlId) {
    // A disabled control takes no clicks.
    if (!window.controls[controlId].enabled) return;
    Send(window, kWmCommand, CommandParam(static_cast<uint32_t>(controlId), kBnClicked));
}

void CHeadlessUi::Destroy(CHeadlessWindow& window) {
    intptr_t ignored = 0;
    // kWmDestroy reaches the dialog while its window is still attached. Only afterwards is the
    // window marked destroyed, removed from m_windows so that later posts fail, and detached.
    window.Dialog().HandleMessage(kWmDestroy, 0, 0, ignored);
    window.destroyed = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_windows.erase(window.Id());
    }
    window.Dialog().AttachWindow(nullptr);
}

bool CHeadlessUi::PumpUntil(CHeadlessWindow& window, const std::function<bool()>& done,
                            std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // A destroyed window ends the pump early, reporting whether done holds then.
        if (window.destroyed) return done();
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        CMessage message;
        // Each wait is bounded by the time left before the deadline. Taken messages are recorded
        // before dispatch.
        if (!window.Queue().Take(message, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now))) {
            return done();
        }
        window.handled.push_back(message);
        Send(window, message.message, message.wParam, message.lParam);
    }
    return true;
}

bool CHeadlessUi::JoinThreads(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool allEnded = m_threadEnded.wait_for(lock, timeout, [this] {
        for (const auto& [id, slot] : m_threads) {
            if (!slot.ended) return false;
        }
        return true;
    });
    lock.unlock();
    // Threads are joined only when all have ended, so the join does not outlast the timeout
    // waiting on a live loop.
    if (!allEnded) return false;
    for (std::thread& t : m_systemThreads) {
        if (t.joinable()) t.join();
    }
    return true;
}

intptr_t CHeadlessUi::RunModal(CDialog& dialog, WindowId owner) {
    modalTemplates.push_back(dialog.TemplateId());
    CHeadlessWindow& window = Open(dialog);
    if (onModal) {
        // Without onModal, an owned dialog gets IDOK at once and an unowned one depends on posted
        // messages. Either way, the pump then gives it up to 60 s to be destroyed.
        onModal(window);
    } else if (owner != kNoWindow) {
        Click(window, kIdOk);
    }
    if (!window.destroyed) PumpUntil(window, [&window] { return window.destroyed; }, kModalEndBound);
    // If EndDialog was never called within the bound, the result is -1, the same value DoModal
    // returns for a dialog that could not be created.
    return window.endResult.value_or(kNotCreated);
}

std::wstring CHeadlessUi::LoadResString(int id) {
    auto it = strings.find(id);
    return it == strings.end() ? std::wstring() : it->second;
}

// Every ID gets the same non-null handle, the address of m_icon.
IconHandle CHeadlessUi::LoadAppIcon(int) { return &m_icon; }

bool CHeadlessUi::PickOpenFile(const CFilePickRequest& request, WindowId, std::wstring& path) {
    pickRequests.push_back(request);
    // The request is recorded even on Cancel, and `path` is left untouched in that case.
    if (!pickAnswer) return false;
    path = *pickAnswer;
    return true;
}

}  // namespace ui
