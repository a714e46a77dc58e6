// Load and Save of a large config.ini: the engine keeps its model in vectors
// and searches them linearly, so a file of many keys shows what that costs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TempDir.h"
#include "config/IniFile.h"

namespace {

// With kKeysPerSection, this gives 100 sections of 100 keys each.
constexpr int kSectionCount = 100;
constexpr int kKeysPerSection = 100;  // 10,000 keys in all

// Writes the file with CRLF line ends: one comment line, then a header "[Section s]" for each
// section and keys of the form "Key k=value s.k". For example, section 3, key 7 is written as "Key
// 7=value 3.7". Returns the file's path as a string.
std::string WriteLargeIni(const std::filesystem::path& dir) {
    const std::filesystem::path file = dir / "config.ini";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "; generated for the benchmark\r\n";
    for (int s = 0; s < kSectionCount; ++s) {
        out << "[Section " << s << "]\r\n";
        for (int k = 0; k < kKeysPerSection; ++k) {
            out << "Key " << k << "=value " << s << '.' << k << "\r\n";
        }
    }
    return file.string();
}

void BM_IniLoadSave10000Keys(benchmark::State& state) {
    const CTempDir dir;
    const std::string path = WriteLargeIni(dir.Path());
    for (auto _ : state) {
        // Built inside the loop, so every iteration pays for construction, Load and Save. Save
        // writes back over the same generated file.
        CIniFile ini(path);
        if (!ini.Load() || !ini.Save()) {
            state.SkipWithError("Load or Save failed");
            break;
        }
        benchmark::DoNotOptimize(ini.GetSections().size());
    }
    state.counters["keys"] = kSectionCount * kKeysPerSection;
}
BENCHMARK(BM_IniLoadSave10000Keys)->Unit(benchmark::kMillisecond);

void BM_IniLookupLastKey(benchmark::State& state) {
    const CTempDir dir;
    const std::string path = WriteLargeIni(dir.Path());
    CIniFile ini(path);
    ini.Load();
    // The last section and the last key, "Section 99" and "Key 99", so every lookup walks to the
    // end of both searches.
    const std::string section = "Section " + std::to_string(kSectionCount - 1);
    const std::string key = "Key " + std::to_string(kKeysPerSection - 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ini.GetString(section, key, ""));
    }
}
BENCHMARK(BM_IniLookupLastKey);

}  // namespace
