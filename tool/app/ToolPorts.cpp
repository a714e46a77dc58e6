/*
 * Holds the ports the tool uses in one static set that GetToolPorts completes before returning it.
 * Any null member is filled from native implementations, which are built on first need.
 * InstallToolPorts overwrites the whole set, so members it leaves null go back to the natives on
 * the next GetToolPorts call.
 */
#include "ToolPorts.h"

namespace ordwen {
namespace {

struct NativePorts {
    std::unique_ptr<IModulePort> module = CreateNativeModulePort();
    std::unique_ptr<IProcessPort> process = CreateNativeProcessPort();
    std::unique_ptr<ITimePort> time = CreateNativeTimePort();
    std::unique_ptr<IFilePort> file = CreateNativeFilePort();
    std::unique_ptr<ITextPort> text = CreateNativeTextPort();
    std::unique_ptr<IAccessHintPort> accessHint = CreateNativeAccessHintPort();
};

NativePorts& Natives() {
    // Built on the first call, which only happens once some member of the current set is null.
    static NativePorts natives;
    return natives;
}

ToolPorts& Current() {
    static ToolPorts current{};
    return current;
}

}  // namespace

ToolPorts& GetToolPorts() {
    ToolPorts& current = Current();
    // The filled-in pointers stay in the current set until InstallToolPorts replaces them.
    if (!current.module) current.module = Natives().module.get();
    if (!current.process) current.process = Natives().process.get();
    if (!current.time) current.time = Natives().time.get();
    if (!current.file) current.file = Natives().file.get();
    if (!current.text) current.text = Natives().text.get();
    if (!current.accessHint) current.accessHint = Natives().accessHint.get();
    return current;
}

void InstallToolPorts(const ToolPorts& ports) { Current() = ports; }

}  // namespace ordwen
