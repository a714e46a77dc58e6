// A full silent update (library load, image read, restart, erase, chunk writes
// with read-back, restart) on the virtual clock: what the tool itself costs,
// without the pauses a real reader needs.
#include <benchmark/benchmark.h>

#include "FakePorts.h"
#include "FakeReader.h"
#include "FirmwareTestImage.h"
#include "TempDir.h"
#include "config/ToolConfig.h"
#include "silent/SilentMode.h"

#ifdef TARVOLIN_BENCH_EMULATED
#include "EmulatorWorld.h"
#endif

namespace {

void RunOnce(benchmark::State& state) {
    delete g_pIniFile;
    g_pIniFile = nullptr;
    LoadConfig();
    if (RunSilentMode() != 1) state.SkipWithError("the silent update failed");
}

void BM_SilentUpdateScriptedReader(benchmark::State& state) {
    CTempDir dir;
    // The image size is the benchmark argument: 40960 or 65536 bytes.
    dir.Write("fw.bin", MakeImage(static_cast<size_t>(state.range(0))));
    // FW Path is relative, so it names the fw.bin written into the same temporary directory.
    dir.WriteText("config.ini", "[TARVOLIN Config]\r\nFW Path=fw.bin\r\n");
    CFakeModulePort module;
    module.exports = FakeExportTable();
    module.executablePath = (dir.Path() / "tarvolin").wstring();
    CFakeProcessPort process;
    CFakeTimePort clock;
    // The fake module, process and clock are installed for the whole function scope. The tool
    // therefore finds its executable in the temporary directory and sleeps only on the virtual
    // clock.
    CInstalledPorts installed(&module, &process, &clock);
    for (auto _ : state) {
        // The scripted reader is reset before each update, so every iteration starts from the same
        // reader state.
        ResetReader();
        RunOnce(state);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    // Virtual time per update: the clock's total elapsed count divided by the number of
    // iterations.
    state.counters["virtual_ms"] = static_cast<double>(clock.elapsed.count()) / static_cast<double>(state.iterations());
    // Frees the config loaded by the last iteration before the temporary directory is removed.
    delete g_pIniFile;
    g_pIniFile = nullptr;
}
BENCHMARK(BM_SilentUpdateScriptedReader)->Arg(40960)->Arg(65536);

#ifdef TARVOLIN_BENCH_EMULATED
void BM_SilentUpdateEmulatedReader(benchmark::State& state) {
    CTempDir dir;
    std::filesystem::create_directories(dir.Path() / "tool");
    std::filesystem::copy_file(ORDWEN_LIBRARY_PATH,
                               dir.Path() / "tool" / std::filesystem::path(ORDWEN_LIBRARY_PATH).filename());
    dir.Write("tool/fw.bin", MakeImage(static_cast<size_t>(state.range(0))));
    dir.WriteText("tool/config.ini", "[TARVOLIN Config]\r\nFW Path=fw.bin\r\n");
    CEmulatorWorld world(ORDWEN_EMU_PATH, dir.Path() / "readers");
    // A negative index means the emulator could not add the reader.
    const int index = world.AddReader("--route scsi");
    if (index < 0) {
        state.SkipWithError("the emulator could not add a reader");
        return;
    }
    // The silent update does not wait for the restarted reader; the next
    // iteration must find it at once.
    world.Emu("fault", std::to_string(index) + " return-after 0");
    world.UseForThisProcess();
    CFakeModulePort module;
    module.useTable = false;
    module.executablePath = (dir.Path() / "tool" / "tarvolin").wstring();
    CFakeProcessPort process;
    CFakeTimePort clock;
    CInstalledPorts installed(&module, &process, &clock);
    // No reset between iterations: the emulated reader keeps its state from one update to the
    // next.
    for (auto _ : state) RunOnce(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    delete g_pIniFile;
    g_pIniFile = nullptr;
}
BENCHMARK(BM_SilentUpdateEmulatedReader)->Arg(40960)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
