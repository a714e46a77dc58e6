// The emulator's state-file parser: any state file either loads or is
// reported as damaged, without fault; one that loads saves and loads again
// to the same world.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

#include "CEmuWorld.h"

namespace {

namespace fs = std::filesystem;
using ordwen::emu::CEmuWorld;

// Flash images for the first readers a state file can name, so that their
// lines get past the image check and reach the rest of the parser.
constexpr int kFlashImages = 4;
constexpr size_t kFlashBytes = 65536;
constexpr char kFlashFill = '\xFF';

const fs::path& WorldDir() {
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / ("ordwen-fuzz-world-" + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

void WriteFile(const fs::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Everything a world holds, as text.
std::string Describe(CEmuWorld& world) {
    std::string text = world.DriverInstalled() ? "driver\n" : "no driver\n";
    for (const auto& reader : world.Readers()) text += reader->SerializeLine() + "\n";
    for (const auto& disk : world.Disks()) text += disk->SerializeLine() + "\n";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& dir = WorldDir();
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored)) fs::remove(entry.path(), ignored);
    for (int i = 0; i < kFlashImages; ++i) {
        WriteFile(dir / ("flash-" + std::to_string(i) + ".bin"), std::string(kFlashBytes, kFlashFill));
    }
    WriteFile(dir / "emulator-state.txt", std::string(reinterpret_cast<const char*>(data), size));

    CEmuWorld world(dir);
    std::string error;
    if (!world.Load(error)) {
        // A damaged file is reported, never half-loaded.
        if (error.empty() || !world.Readers().empty() || !world.Disks().empty()) std::abort();
        return 0;
    }
    const std::string loaded = Describe(world);
    if (!world.Save(error)) std::abort();
    CEmuWorld again(dir);
    if (!again.Load(error) || Describe(again) != loaded) std::abort();
    return 0;
}
