#include <cstdlib>

#include "frame/CLibraryFrame.h"

namespace ordwen {
namespace {

constexpr const char* kEmulatorVariable = "ORDWEN_EMULATOR";

}  // namespace

std::unique_ptr<IDevicePort> CreateAttachPort() {
#if defined(ORDWEN_LIBRARY_HAS_EMULATOR)
    const char* emulatorDirectory = std::getenv(kEmulatorVariable);
    if (emulatorDirectory != nullptr && emulatorDirectory[0] != '\0') {
        // No silent fall-back to the real devices when the emulator was asked for.
        return CreateEmulatorDevicePort(emulatorDirectory);
    }
#else
    (void)kEmulatorVariable;
#endif
    return CreateNativeDevicePort();
}

}  // namespace ordwen
