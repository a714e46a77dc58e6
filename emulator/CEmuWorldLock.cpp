/*
 * Holds an exclusive system file lock on emulator.lock in the world directory for the object's
 * lifetime. It uses LockFileEx on one byte under Windows and flock elsewhere, and both wait until
 * the lock is granted. If opening or locking fails, held_ stays false and the destructor does
 * nothing. The lock file is created when it is absent.
 */
#include "CEmuWorldLock.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace ordwen {
namespace emu {

namespace {
constexpr char kLockFileName[] = "emulator.lock";
#ifdef _WIN32
// Full sharing means the open handle itself blocks nobody; only the byte-range lock excludes other
// holders.
constexpr DWORD kShareWithEveryone = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The whole lock is one byte at offset 0 of the lock file.
constexpr DWORD kLockedBytes = 1;
#else
constexpr mode_t kLockFileMode = 0666;
#endif
}  // namespace

#ifdef _WIN32
CEmuWorldLock::CEmuWorldLock(const std::filesystem::path& directory) {
    const std::filesystem::path path = directory / kLockFileName;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareWithEveryone, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    OVERLAPPED at{};
    // Without the fail-immediately flag, this call waits for the current holder.
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, kLockedBytes, 0, &at)) {
        CloseHandle(file);
        return;
    }
    file_ = file;
    held_ = true;
}

CEmuWorldLock::~CEmuWorldLock() {
    if (!held_) return;
    OVERLAPPED at{};
    UnlockFileEx(static_cast<HANDLE>(file_), 0, kLockedBytes, 0, &at);
    CloseHandle(static_cast<HANDLE>(file_));
}
#else
CEmuWorldLock::CEmuWorldLock(const std::filesystem::path& directory) {
    const std::filesystem::path path = directory / kLockFileName;
    // O_CLOEXEC keeps child processes from inheriting the descriptor and with it the lock. The
    // file mode is still reduced by the umask.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kLockFileMode);
    if (fd < 0) return;
    // A wait interrupted by a signal is retried; any other error gives up without the lock.
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd);
            return;
        }
    }
    fd_ = fd;
    held_ = true;
}

CEmuWorldLock::~CEmuWorldLock() {
    if (!held_) return;
    flock(fd_, LOCK_UN);
    close(fd_);
}
#endif

}  // namespace emu
}  // namespace ordwen
