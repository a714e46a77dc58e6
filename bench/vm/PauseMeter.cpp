// Preloaded into the tool inside the test VM: measures the time the process
// spends in its own pauses (every sleep of the time port ends in nanosleep),
// and prints the total when the process ends.
#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>

namespace {
std::atomic<long long> g_pausedMicroseconds{0};
std::atomic<long> g_pauses{0};

using NanosleepFn = int (*)(const timespec*, timespec*);

__attribute__((destructor)) void ReportPauses() {
    std::fprintf(stderr, "pause-meter: %lld ms in %ld pauses\n", g_pausedMicroseconds.load() / 1000,
                 g_pauses.load());
}
}  // namespace

// Exported in spite of the project's hidden default: it must interpose.
extern "C" __attribute__((visibility("default"))) int nanosleep(const timespec* request, timespec* remaining) {
    static const auto real = reinterpret_cast<NanosleepFn>(dlsym(RTLD_NEXT, "nanosleep"));
    const auto start = std::chrono::steady_clock::now();
    const int result = real(request, remaining);
    const auto spent = std::chrono::steady_clock::now() - start;
    g_pausedMicroseconds += std::chrono::duration_cast<std::chrono::microseconds>(spent).count();
    ++g_pauses;
    return result;
}
