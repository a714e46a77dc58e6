// The ports the tool reaches the system through. The native implementations
// are installed on first use; tests install their own (a virtual clock, a
// module port that reports a temporary tool directory, ...).
#pragma once

#include "IToolPorts.h"

namespace ordwen {

struct ToolPorts {
    IModulePort* module;
    IProcessPort* process;
    ITimePort* time;
    IFilePort* file;
    ITextPort* text;
    IAccessHintPort* accessHint = nullptr;  // defaulted, so lists that name five ports still fit
};

// The ports in use. Any member left null by InstallToolPorts falls back to the
// native implementation.
ToolPorts& GetToolPorts();

// Replaces the ports in use (not owned). Pass {} to return to the natives.
void InstallToolPorts(const ToolPorts& ports);

}  // namespace ordwen
