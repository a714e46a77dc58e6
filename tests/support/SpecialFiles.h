// Files that are not plain files (a FIFO, a huge sparse file) and a bounded
// call for code that could block on them, so a test that meets a hang fails
// instead of hanging the suite.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Generous: the calls under test answer at once or never.
constexpr std::chrono::seconds kBlockingCallBound{30};

#ifndef _WIN32
// Makes a FIFO; false when the file system cannot hold one.
inline bool MakeFifo(const std::filesystem::path& path) { return mkfifo(path.c_str(), 0600) == 0; }

// Releases a reader that is blocked opening the FIFO: a writer appears and
// leaves at once, so the reader sees the end of the data.
inline void ReleaseFifoReaders(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
}
#endif

// Runs `call` on a thread of its own and waits for it within the bound. When
// it does not return in time, `release` is run (it must make the call return)
// and the result is false: the call blocked.
inline bool ReturnsWithinBound(const std::function<void()>& call, const std::function<void()>& release) {
    std::packaged_task<void()> task(call);
    std::future<void> done = task.get_future();
    std::thread worker(std::move(task));
    const bool inTime = done.wait_for(kBlockingCallBound) == std::future_status::ready;
    while (!inTime && done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) release();
    worker.join();
    if (inTime) done.get();  // an exception the call let out reaches the test
    return inTime;
}

// Makes a file of `bytes` bytes that occupies almost no disk space; false
// (and nothing left behind) when the file system cannot make one.
inline bool MakeSparseFile(const std::filesystem::path& path, uintmax_t bytes) {
    std::error_code error;
    { std::ofstream create(path, std::ios::binary); }
    std::filesystem::resize_file(path, bytes, error);
    if (!error && std::filesystem::file_size(path, error) == bytes && !error) return true;
    std::filesystem::remove(path, error);
    return false;
}
