// The library's entry point on Linux: the loader runs these when a process
// loads and unloads the shared library.
#include "frame/CLibraryFrame.h"

namespace {

__attribute__((constructor)) void OrdwenProcessAttach() {
    // A refused attach cannot refuse the load here; the library then stays
    // without a finder, and every open reports that no device matches.
    ordwen::AttachLibrary(ordwen::CreateAttachPort());
}

__attribute__((destructor)) void OrdwenProcessDetach() { ordwen::DetachLibrary(); }

}  // namespace
