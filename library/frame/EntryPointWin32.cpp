// The library's entry point on Windows. The two system functions it needs are
// declared here by hand so the portable library keeps clear of the system
// headers.
#include "frame/CLibraryFrame.h"

#if defined(_WIN32)

#if defined(_WIN64)
#define ORDWEN_WINAPI
#else
#define ORDWEN_WINAPI __attribute__((stdcall))
#endif

extern "C" {
__declspec(dllimport) int ORDWEN_WINAPI DisableThreadLibraryCalls(void* module);
int ORDWEN_WINAPI DllMain(void* module, unsigned long reason, void* reserved);
}

namespace {

constexpr unsigned long kProcessDetach = 0;
constexpr unsigned long kProcessAttach = 1;
constexpr int kAccept = 1;
constexpr int kRefuse = 0;

}  // namespace

extern "C" int ORDWEN_WINAPI DllMain(void* module, unsigned long reason, void* reserved) {
    (void)reserved;
    switch (reason) {
        case kProcessAttach:
            DisableThreadLibraryCalls(module);
            return ordwen::AttachLibrary(ordwen::CreateAttachPort()) ? kAccept : kRefuse;
        case kProcessDetach:
            ordwen::DetachLibrary();
            return kAccept;
        default:
            return kAccept;
    }
}

#endif  // _WIN32
