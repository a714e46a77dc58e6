// Discovery over sysfs and the SG_IO translation, measured on the fixture tree.
#include <benchmark/benchmark.h>

#include "LinuxDevicePort.h"
#include "ScriptedSgWorld.h"
#include "SysfsFixture.h"
#include "frame/CLibraryFrame.h"
#include "ordwen/Ordwen.h"

namespace {

using namespace ordwen;
using namespace ordwen::test;

// The standard tree with extra USB sticks on the hub's free ports (2-1.5 ...).
void AddSticks(const CSysfsFixture& tree, int count) {
    for (int i = 0; i < count; ++i) {
        const int port = 5 + i;
        const std::string busName = "2-1." + std::to_string(port);
        const std::string path = tree.kHub + "/" + busName;
        tree.UsbDevice(path, busName, 2, 5 + i, "0781", "5567");
        tree.UsbInterface(path + "/" + busName + ":1.0", busName + ":1.0", "usb-storage");
        std::string name = "sd";
        int n = 3 + i;  // sdd, sde, ... sdz, sdaa, ...
        std::string suffix;
        do {
            suffix.insert(suffix.begin(), static_cast<char>('a' + n % 26));
            n = n / 26 - 1;
        } while (n >= 0);
        tree.ScsiUnit(path + "/" + busName + ":1.0", 10 + i, CSysfsFixture::kDiskType, name + suffix, true);
    }
}

linuxports::LinuxDeviceCalls QuietCalls() {
    linuxports::LinuxDeviceCalls calls = linuxports::NativeDeviceCalls();
    calls.ioctl = &AnswerEveryDiskAsReader;
    return calls;
}

// Counting the USB disks opens and closes every one: enumeration, the parent
// walk of each disk and one open per disk.
void BM_CountUsbDisksOnSysfsTree(benchmark::State& state) {
    CSysfsFixture tree;
    tree.BuildStandardTree();
    AddSticks(tree, static_cast<int>(state.range(0)));
    linuxports::CLinuxDevicePort port(tree.SysRoot(), tree.DevRoot(), QuietCalls());
    AttachLibraryWithPort(&port);
    int32_t index = 0;
    NX_HANDLE disk = NxOpenUsbDisk(&index);
    for (auto _ : state) benchmark::DoNotOptimize(NxGetSameTypeDeviceCounts(disk));
    state.counters["disks"] = NxGetSameTypeDeviceCounts(disk);
    NxClose(disk);
    DetachLibrary();
}
BENCHMARK(BM_CountUsbDisksOnSysfsTree)->Arg(0)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

// One buffered request: block built by the library, translated, answered.
void BM_BufferedInquiryBySgIo(benchmark::State& state) {
    CSysfsFixture tree;
    tree.BuildStandardTree();
    linuxports::CLinuxDevicePort port(tree.SysRoot(), tree.DevRoot(), QuietCalls());
    AttachLibraryWithPort(&port);
    int32_t index = 0;
    NX_HANDLE reader = NxOpenVelUsbDisk(&index);
    uint8_t inquiry[36];
    for (auto _ : state) benchmark::DoNotOptimize(NxInquiry(reader, inquiry, sizeof inquiry));
    NxClose(reader);
    DetachLibrary();
}
BENCHMARK(BM_BufferedInquiryBySgIo);

}  // namespace
