// Stands in for the driver installer utility in a tool directory: records the
// arguments it was started with beside the emulated world and marks the
// world's download-mode driver installed, as the real installer would.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "EmulatorWorld.h"

namespace {
constexpr int kUsageError = 2;
}

int main(int argc, char** argv) {
    const char* world = std::getenv("ORDWEN_EMULATOR");
    if (!world || !*world) {
        std::cerr << "instdrv stand-in: ORDWEN_EMULATOR is not set\n";
        return kUsageError;
    }
    const std::filesystem::path worldDir(world);
    {
        std::ofstream log(worldDir.parent_path() / "installer-args.txt", std::ios::binary);
        for (int i = 1; i < argc; ++i) log << argv[i] << '|';
    }
    return RunShell(Quote(ORDWEN_EMU_PATH) + " driver " + Quote(worldDir.string()) + " install", nullptr,
                    worldDir.parent_path());
}
