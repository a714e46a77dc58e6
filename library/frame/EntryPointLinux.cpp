// The library's entry point on Linux: the loader runs these when a process
// loads and unloads the shared library.
#include <memory>

#include "frame/CLazyDevicePort.h"
#include "frame/CLibraryFrame.h"

namespace {

__attribute__((constructor)) void OrdwenProcessAttach() {
    // This runs among the module's static initialisers; the backend is
    // created on first use, once they have all run.
    ordwen::AttachLibrary(std::make_unique<ordwen::CLazyDevicePort>(&ordwen::CreateAttachPort));
}

__attribute__((destructor)) void OrdwenProcessDetach() { ordwen::DetachLibrary(); }

}  // namespace
