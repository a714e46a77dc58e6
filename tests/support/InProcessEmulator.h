// The emulator's command line called in-process, for test programs that link
// the emulator: the same code as the built program without a process per call.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "CEmuCli.h"
#include "EmulatorWorld.h"

inline EmuRunner InProcessEmulator() {
    return [](const std::vector<std::string>& args, std::string* output, std::string* errors) {
        std::ostringstream out;
        std::ostringstream err;
        const int status = ordwen::emu::RunEmuCli(args, out, err);
        if (output) *output = out.str();
        if (errors) *errors = err.str();
        return status;
    };
}
