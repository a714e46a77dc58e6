/*
 * Holds the process-wide port pointer, which is atomic so any thread may read it.
 */
#include "framework/IUiPort.h"

#include <atomic>

namespace ui {
namespace {
std::atomic<IUiPort*> g_uiPort{nullptr};
}

IUiPort* GetUiPort() { return g_uiPort.load(); }
void InstallUiPort(IUiPort* port) { g_uiPort.store(port); }

}  // namespace ui
