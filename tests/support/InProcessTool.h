// The tool's folder for tests that run the tool's flows inside the test
// process on the real library and the emulator.
#pragma once

#include <filesystem>

#include "EmulatorWorld.h"
#include "FakeModulePort.h"
#include "binding/LibBinding.h"

// Puts the built library into `toolDir`, makes `module` load it for real and
// report `programName` in that folder as the running program, and points
// this process's library at `world`.
inline void PrepareInProcessTool(const std::filesystem::path& toolDir, const char* programName,
                                 CFakeModulePort& module, const CEmulatorWorld& world) {
    std::filesystem::create_directories(toolDir);
    std::filesystem::copy_file(ORDWEN_LIBRARY_PATH, toolDir / std::filesystem::path(kOrdwenLibraryFileName));
    module.useTable = false;
    module.executablePath = (toolDir / programName).wstring();
    world.UseForThisProcess();
}
