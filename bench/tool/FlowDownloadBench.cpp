// A complete download of a full 64 KiB image through the flow runner, as the
// dialog's worker drives it (library load, image read, restart into ROM code,
// erase, writes, restart into flash code, the wait for its return), on the
// virtual clock: the pauses a real reader needs cost nothing here.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "FakePorts.h"
#include "FakeReader.h"
#include "FirmwareTestImage.h"
#include "TempDir.h"
#include "binding/LibBinding.h"
#include "flash/FlashSteps.h"
#include "flash/FlowMessages.h"
#include "flash/FlowRunner.h"

#ifdef TARVOLIN_BENCH_EMULATED
#include "EmulatorWorld.h"
#endif

namespace {

constexpr size_t kFullImageBytes = 0x10000;
// Bounds a wait step so that a reader that never returns ends the run
// instead of hanging it; a healthy reader needs one or two polls.
constexpr int32_t kMaxWaitAttempts = 40;

enum class Route { Scsi, Dm };

// Runs one download and reports whether it finished as its route should.
bool DownloadOnce(CLibBinding& binding, Route route) {
    CFlowOptions options;
    options.maxWaitAttempts = kMaxWaitAttempts;
    CFlashSteps steps(binding);
    const CFlowOutcome outcome = RunFlow(steps, WM_DOWNLOAD_START, options);
    steps.ReleaseDevice();
    if (route == Route::Dm) return outcome.kind == CFlowOutcome::Kind::DmDownloadDone;
    return outcome.kind == CFlowOutcome::Kind::Result && outcome.resultCode == 0;
}

void ReportPerIteration(benchmark::State& state, const CFakeTimePort& clock) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFullImageBytes));
    if (state.iterations() > 0) {
        state.counters["virtual_ms"] =
            static_cast<double>(clock.elapsed.count()) / static_cast<double>(state.iterations());
    }
}

void BM_DownloadFlowScriptedReader(benchmark::State& state, Route route) {
    CTempDir dir;
    dir.Write("fw.bin", MakeImage(kFullImageBytes));
    CFakeModulePort module;
    module.exports = FakeExportTable();
    module.executablePath = (dir.Path() / "tarvolin").wstring();
    CFakeProcessPort process;
    CFakeTimePort clock;
    CInstalledPorts installed(&module, &process, &clock);
    CLibBinding binding;
    binding.SetFwPath((dir.Path() / "fw.bin").wstring());
    for (auto _ : state) {
        ResetReader();
        Reader().scsiDown = route == Route::Scsi;
        if (!DownloadOnce(binding, route)) {
            state.SkipWithError("the download did not finish");
            break;
        }
    }
    ReportPerIteration(state, clock);
}
BENCHMARK_CAPTURE(BM_DownloadFlowScriptedReader, scsi, Route::Scsi);
BENCHMARK_CAPTURE(BM_DownloadFlowScriptedReader, dm, Route::Dm);

#ifdef TARVOLIN_BENCH_EMULATED
void BM_DownloadFlowEmulatedReader(benchmark::State& state, Route route) {
    CTempDir dir;
    const std::filesystem::path toolDir = dir.Path() / "tool";
    std::filesystem::create_directories(toolDir);
    std::filesystem::copy_file(ORDWEN_LIBRARY_PATH, toolDir / std::filesystem::path(kOrdwenLibraryFileName));
    dir.Write("tool/fw.bin", MakeImage(kFullImageBytes));
    CEmulatorWorld world(ORDWEN_EMU_PATH, dir.Path() / "readers");
    if (world.AddReader(route == Route::Scsi ? "--route scsi" : "--route dm") < 0) {
        state.SkipWithError("the emulator could not add a reader");
        return;
    }
    world.UseForThisProcess();
    CFakeModulePort module;
    module.useTable = false;
    module.executablePath = (toolDir / "tarvolin").wstring();
    CFakeProcessPort process;
    CFakeTimePort clock;
    CInstalledPorts installed(&module, &process, &clock);
    CLibBinding binding;
    binding.SetFwPath((toolDir / "fw.bin").wstring());
    // The reader ends every download back in its flash code, ready for the next.
    for (auto _ : state) {
        if (!DownloadOnce(binding, route)) {
            state.SkipWithError("the download did not finish");
            break;
        }
    }
    ReportPerIteration(state, clock);
}
BENCHMARK_CAPTURE(BM_DownloadFlowEmulatedReader, scsi, Route::Scsi)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DownloadFlowEmulatedReader, dm, Route::Dm)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
