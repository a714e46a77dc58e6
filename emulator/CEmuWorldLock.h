// The lock of one world directory. Every process and thread that loads,
// changes and saves the world holds it for the whole cycle, so two writers
// never interleave (which lost one writer's changes). The lock is the
// system's own file lock on DIR/emulator.lock: it ends with its holder, even
// a killed one, and the file itself carries no data.
#pragma once

#include <filesystem>

namespace ordwen {
namespace emu {

class CEmuWorldLock {
public:
    // Waits until the lock of `directory` is held. A directory that does not
    // exist holds no world to protect; the lock is then not taken.
    explicit CEmuWorldLock(const std::filesystem::path& directory);
    ~CEmuWorldLock();
    CEmuWorldLock(const CEmuWorldLock&) = delete;
    CEmuWorldLock& operator=(const CEmuWorldLock&) = delete;

    bool Held() const { return held_; }

private:
    bool held_ = false;
#ifdef _WIN32
    void* file_ = nullptr;
#else
    int fd_ = -1;
#endif
};

}  // namespace emu
}  // namespace ordwen
