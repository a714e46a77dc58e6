// Costs of the library's request paths against the emulator: a buffered and a
// direct pass-through round trip, a device-mode control request, and opens
// over device trees of 1, 16 and 256 foreign disks. Each benchmark reports the
// heap allocations the library itself made per iteration.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "AllocationCounter.h"
#include "EmuWorld.h"
#include "IDevicePort.h"
#include "frame/CLibraryFrame.h"
#include "ordwen/Ordwen.h"

namespace {

// Used for the status reply buffer, for the scratch buffer passed to the ROM reset, and for the
// bytes credited to each buffered iteration.
constexpr uint32_t kStatusLength = 16;
// Each direct iteration reads this many bytes from flash address 0 into a buffer of the same size.
constexpr uint32_t kFlashChunk = 4096;
// Bounds the reopen loop after a ROM reset, so a reader that never comes back ends the benchmark
// with an error instead of looping forever.
constexpr int kReopenAttempts = 8;

// One emulated world with the library attached to it for one benchmark run.
class CBenchWorld {
public:
    // The emulator port is wrapped by alloccount::WrapPaused before the library gets it. The world
    // counts as attached only if a port was created and AttachLibraryWithPort accepted it.
    bool Attach() {
        m_port = alloccount::WrapPaused(ordwen::CreateEmulatorDevicePort(m_world.DirString()));
        m_attached = m_port && ordwen::AttachLibraryWithPort(m_port.get());
        return m_attached;
    }
    // Detaches only after a successful Attach. The destructor body runs before the members are
    // destroyed, so the library lets go of m_port before that port is freed.
    ~CBenchWorld() {
        if (m_attached) ordwen::DetachLibrary();
    }
    CEmuWorld& World() { return m_world; }

private:
    // Declared before m_port, so the world is built before the port that is created from its
    // DirString and is destroyed after it.
    CEmuWorld m_world;
    std::unique_ptr<ordwen::IDevicePort> m_port;
    bool m_attached = false;
};

// Always asks for index 0 and returns 0 when the open fails.
NX_HANDLE OpenStor() {
    int32_t index = 0;
    return NxOpenVelUsbStor(&index);
}

// Puts the reader into ROM code and returns a handle opened after the restart. NxResetRom must
// return 1. The old handle is then closed, and OpenStor is retried up to kReopenAttempts times.
// The result is 0 if the first open, the reset or every retry fails.
NX_HANDLE OpenInRomCode() {
    NX_HANDLE handle = OpenStor();
    uint8_t scratch[kStatusLength] = {};
    if (!handle || NxResetRom(handle, scratch, 0) != 1) return 0;
    NxClose(handle);
    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
        if (NX_HANDLE reopened = OpenStor()) return reopened;
    }
    return 0;
}

// Divides the library's allocations by the iteration count. For example, 3000 allocations over
// 1000 iterations report 3 per iteration.
void ReportAllocations(benchmark::State& state, std::size_t allocations) {
    state.counters["lib_allocs_per_iter"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
}

void BM_BufferedReadStatus(benchmark::State& state) {
    CBenchWorld bench;
    if (bench.World().AddReader() < 0 || !bench.Attach()) return state.SkipWithError("no emulated reader");
    NX_HANDLE handle = OpenStor();
    if (!handle) return state.SkipWithError("open failed");
    uint8_t status[kStatusLength] = {};
    // Counting starts after setup, so the attach and the open are left out of the per-iteration
    // figure.
    alloccount::Start();
    for (auto _ : state) {
        // Any result other than 1 marks the run as failed and leaves the loop. The iterations
        // already done still feed the counters below.
        if (NxReadStatus(handle, status, kStatusLength) != 1) {
            state.SkipWithError("request failed");
            break;
        }
    }
    ReportAllocations(state, alloccount::Stop());
    // For example, 1000 iterations are reported as 16000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kStatusLength);
}
BENCHMARK(BM_BufferedReadStatus);

void BM_DirectReadFlash4096(benchmark::State& state) {
    CBenchWorld bench;
    if (bench.World().AddReader() < 0 || !bench.Attach()) return state.SkipWithError("no emulated reader");
    // The direct flash read is run against a reader that has been restarted into ROM code.
    NX_HANDLE handle = OpenInRomCode();
    if (!handle) return state.SkipWithError("reader not back in ROM code");
    std::vector<uint8_t> chunk(kFlashChunk);
    alloccount::Start();
    for (auto _ : state) {
        if (NxReadFlash(handle, 0, kFlashChunk, chunk.data(), kFlashChunk) != 1) {
            state.SkipWithError("request failed");
            break;
        }
    }
    ReportAllocations(state, alloccount::Stop());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFlashChunk);
}
BENCHMARK(BM_DirectReadFlash4096);

void BM_DeviceModeGetPid(benchmark::State& state) {
    CBenchWorld bench;
    // The reader is added with the dm route, which makes device-mode requests like NxDmGetPID
    // apply to it.
    if (bench.World().AddReader("--route dm") < 0 || !bench.Attach()) return state.SkipWithError("no emulated reader");
    NX_HANDLE handle = OpenStor();
    if (!handle) return state.SkipWithError("open failed");
    uint8_t pid[4] = {};
    alloccount::Start();
    // The result is kept from being optimised away but is never checked, so failing requests still
    // count as iterations.
    for (auto _ : state) benchmark::DoNotOptimize(NxDmGetPID(handle, pid));
    ReportAllocations(state, alloccount::Stop());
}
BENCHMARK(BM_DeviceModeGetPid);

// A vendor-disk search over N foreign USB disks: every one is checked (USB
// ancestor walk, open, INQUIRY) before the search gives up.
void BM_VelUsbDiskSearchOverForeignDisks(benchmark::State& state) {
    CBenchWorld bench;
    // The disk count comes from the benchmark argument, so the same function runs with 1, 16 and
    // 256 foreign disks.
    if (!bench.World().AddDisks("--count " + std::to_string(state.range(0))) || !bench.Attach())
        return state.SkipWithError("no emulated world");
    for (auto _ : state) {
        int32_t index = 0;
        NX_HANDLE handle = NxOpenVelUsbDisk(&index);
        // Success here is an open that fails. A returned handle means a foreign disk was taken for
        // the vendor's, which ends the run.
        if (handle) {
            state.SkipWithError("a foreign disk passed the vendor check");
            break;
        }
    }
    // Records the disk count next to the timing so the runs can be told apart in the output.
    state.counters["disks"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_VelUsbDiskSearchOverForeignDisks)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

// Opening the reader's disk among N foreign ones and closing it again.
void BM_OpenVelUsbDiskAmongDisks(benchmark::State& state) {
    CBenchWorld bench;
    // Here the reader's disk is added before the foreign disks; the stor benchmark below adds the
    // disks first.
    if (bench.World().AddReader("--attach disk") < 0 ||
        !bench.World().AddDisks("--count " + std::to_string(state.range(0))) || !bench.Attach())
        return state.SkipWithError("no emulated world");
    for (auto _ : state) {
        int32_t index = 0;
        NX_HANDLE handle = NxOpenVelUsbDisk(&index);
        if (!handle) {
            state.SkipWithError("open failed");
            break;
        }
        // Closing inside the loop makes every iteration pay for one full open and close.
        NxClose(handle);
    }
}
BENCHMARK(BM_OpenVelUsbDiskAmongDisks)->Arg(1)->Arg(16)->Arg(256);

// A fixed-position open of the vendor class: independent of the disk count.
void BM_OpenVelUsbStorAmongDisks(benchmark::State& state) {
    CBenchWorld bench;
    // The foreign disks are added before the reader, so the reader comes after all of them in the
    // world.
    if (!bench.World().AddDisks("--count " + std::to_string(state.range(0))) || bench.World().AddReader() < 0 ||
        !bench.Attach())
        return state.SkipWithError("no emulated world");
    for (auto _ : state) {
        NX_HANDLE handle = OpenStor();
        if (!handle) {
            state.SkipWithError("open failed");
            break;
        }
        NxClose(handle);
    }
}
BENCHMARK(BM_OpenVelUsbStorAmongDisks)->Arg(1)->Arg(16)->Arg(256);

}  // namespace
