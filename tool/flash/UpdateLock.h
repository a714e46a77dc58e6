// The machine-wide lock of a firmware update. Two tool processes (or a tool
// and its own second dialog) must never drive one reader at once: each would
// restart and write the reader under the other's feet and could report
// success for an image the flash does not hold. Every flow takes this lock
// before its first request to a reader and keeps it to its end.
#pragma once

#include <chrono>
#include <optional>

#include "IToolPorts.h"

// The one name every TARVOLIN process locks, whatever folder it runs from.
constexpr const char kUpdateLockName[] = "TARVOLIN.FirmwareUpdate";
// How often a waiting process asks again.
constexpr std::chrono::milliseconds kUpdateLockPoll{250};

class CUpdateLock {
public:
    CUpdateLock() = default;
    // Releases the lock if it is still held.
    ~CUpdateLock();
    CUpdateLock(const CUpdateLock&) = delete;
    CUpdateLock& operator=(const CUpdateLock&) = delete;

    // Takes the lock, waiting for another holder up to maxWait (no limit
    // when empty); the pauses go through the time port. False when the wait
    // ran out or the lock cannot be made; true when held (also when it was
    // held already).
    bool Acquire(std::optional<std::chrono::milliseconds> maxWait);
    // One attempt without waiting, for a caller that polls from its own
    // message loop: Taken (also when held already), Busy or Failed.
    ordwen::LockAttempt TryAcquire();
    // Gives the lock up; nothing happens when it is not held.
    void Release();
    bool IsHeld() const { return m_handle != nullptr; }

private:
    ordwen::LockHandle m_handle = nullptr;
};
