/*
 * Holds the update lock through the tool ports' lock service. TryAcquire makes one attempt and
 * keeps the handle only when it is Taken. Acquire repeats that attempt on Busy, sleeping through
 * the time port. Release and the destructor give the handle back.
 */
#include "flash/UpdateLock.h"

#include "app/ToolPorts.h"

CUpdateLock::~CUpdateLock() { Release(); }

ordwen::LockAttempt CUpdateLock::TryAcquire() {
    if (m_handle) return ordwen::LockAttempt::Taken;
    ordwen::LockHandle handle = nullptr;
    const ordwen::LockAttempt attempt = ordwen::GetToolPorts().lock->TryTake(kUpdateLockName, handle);
    if (attempt == ordwen::LockAttempt::Taken) m_handle = handle;
    return attempt;
}

bool CUpdateLock::Acquire(std::optional<std::chrono::milliseconds> maxWait) {
    std::chrono::milliseconds waited{0};
    for (;;) {
        const ordwen::LockAttempt attempt = TryAcquire();
        // A lock that cannot be made will not appear by waiting.
        if (attempt != ordwen::LockAttempt::Busy) return attempt == ordwen::LockAttempt::Taken;
        // The limit is checked only after an attempt, so maxWait 0 still tries once. `waited`
        // counts poll intervals rather than clock time: with maxWait 600 ms there are four
        // attempts, giving up once waited reaches 750.
        if (maxWait && waited >= *maxWait) return false;
        ordwen::GetToolPorts().time->Sleep(kUpdateLockPoll);
        waited += kUpdateLockPoll;
    }
}

void CUpdateLock::Release() {
    if (!m_handle) return;
    ordwen::GetToolPorts().lock->Release(m_handle);
    m_handle = nullptr;
}
