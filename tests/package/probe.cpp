// A program built against the installed header and library, as a user of the
// package builds one (pkg-config ordwen): opens the first reader of the
// vendor's USB storage driver and prints the firmware revision it reports.
#include <ordwen/Ordwen.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {
constexpr uint32_t kInquiryLength = 36;
constexpr uint32_t kRevisionOffset = 32;
// A reader that has just been restarted is away for a moment, as after an update.
constexpr int kOpenAttempts = 3;
constexpr std::chrono::seconds kOpenRetryPause{1};
}  // namespace

int main() {
    NX_HANDLE device = 0;
    int32_t status = NX_OPEN_NOT_FOUND;
    for (int attempt = 0; attempt < kOpenAttempts && status == NX_OPEN_NOT_FOUND; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kOpenRetryPause);
        int32_t index = 0;
        status = Nx_OpenEx(NX_TYPE_VEL_USB_STOR, &index, &device);
    }
    if (status != NX_OPEN_OK) {
        std::printf("open status %d\n", static_cast<int>(status));
        return 1;
    }
    uint8_t inquiry[kInquiryLength] = {};
    const int32_t ok = NxInquiry(device, inquiry, kInquiryLength);
    NxClose(device);
    if (!ok) {
        std::printf("inquiry failed\n");
        return 1;
    }
    std::printf("revision %.4s\n", reinterpret_cast<const char*>(inquiry + kRevisionOffset));
    return 0;
}
