// Faults of the emulated reader that reach beyond one request: a refused
// restart on the device-mode route, a fault aimed at a reader that does not
// exist, and faults kept across restarts and reloads of the world.
#include <functional>

#include "EmuTestSupport.h"
#include "ReaderReturn.h"

namespace ordwen {
namespace emutest {
namespace {

const std::vector<uint8_t> kResetRom = Cdb({0xF0, 0x00});
const std::vector<uint8_t> kRst2FlashCode = Cdb({0xF0, 0x10, 0x29, 1});
const std::vector<uint8_t> kEraseFlash = Cdb({0xF0, 0x10, 0x28, 1});
constexpr uint16_t kWriteLength = 128;
constexpr uint16_t kFaultProductId = 0x0777;

std::vector<uint8_t> WriteFlash(uint16_t address) {
    return Cdb({0xF0, 0x10, 0x08, 0, uint8_t(address >> 8), uint8_t(address), 0, uint8_t(kWriteLength)});
}

uint16_t ProductId(IDevicePort& port, OsHandle h) {
    uint32_t value = 0;
    uint32_t returned = 0;
    if (port.DeviceControl(h, kIoctlDmGetPid, nullptr, 0, &value, sizeof value, &returned) != 1) return 0;
    return static_cast<uint16_t>(value);
}

// Opens the first reader of a class, waiting while a restarted one is away.
OsHandle WaitAndOpen(IDevicePort& port, const Guid& cls) {
    OsHandle handle = kInvalidOsHandle;
    WaitForReader([&] { return (handle = OpenFirst(port, cls)) != kInvalidOsHandle; });
    return handle;
}

class EmuFaults : public ::testing::Test {
protected:
    std::unique_ptr<IDevicePort> NewPort() { return CreateEmulatorDevicePort(world.Dir()); }
    std::string Field(const std::string& key) const { return world.Emu().Field(0, key); }

    TempWorld world;
};

// Both ways out of flash code on the device-mode route are refused under the
// fault, and the reader stays where it was: still the disk, still flash code.
TEST_F(EmuFaults, FailResetKeepsADeviceModeReaderInFlashCode) {
    world.Cli({"add", "--route", "dm", "--attach", "disk"});
    world.Cli({"fault", "0", "fail-reset"});
    auto port = NewPort();
    const OsHandle disk = OpenFirst(*port, kGuidDevInterfaceDisk);
    ASSERT_NE(disk, kInvalidOsHandle);

    struct RestartRequest {
        const char* name;
        std::function<bool()> refused;
    };
    const RestartRequest requests[] = {
        {"device-mode control", [&] {
             return port->DeviceControl(disk, kIoctlDmResetRom, nullptr, 0, nullptr, 0, nullptr) == 0;
         }},
        {"vendor block", [&] { return SendScsi(*port, disk, kResetRom, true, {}, false).senseLength > 0; }},
    };
    for (const RestartRequest& request : requests) {
        SCOPED_TRACE(request.name);
        EXPECT_TRUE(request.refused());
        EXPECT_EQ(Field("mode"), "flash");
        EXPECT_EQ(CountInterfaces(*port, kGuidDevInterfaceDisk), 1u);
        EXPECT_EQ(CountInterfaces(*port, kGuidVelUsbStorClass), 0u);
    }

    // Without the fault the same control restarts it into ROM code.
    world.Cli({"fault", "0", "clear"});
    ASSERT_EQ(port->DeviceControl(disk, kIoctlDmResetRom, nullptr, 0, nullptr, 0, nullptr), 1);
    EXPECT_EQ(Field("mode"), "rom");
    const OsHandle rom = WaitAndOpen(*port, kGuidVelUsbStorClass);
    ASSERT_NE(rom, kInvalidOsHandle);
    EXPECT_EQ(ProductId(*port, rom), kDownloadModeProductId);
}

// The index is checked before anything is stored; an index past 32 bits must
// not wrap onto reader 0.
TEST_F(EmuFaults, FaultForAMissingReaderIsRefusedAndChangesNothing) {
    world.Cli({"add"});
    const std::string before = ReadFileText(world.Path() / "emulator-state.txt");
    for (const char* index : {"1", "4294967296"}) {
        for (const std::vector<std::string>& kind :
             {std::vector<std::string>{"fail-reset"}, {"sense", "1"}, {"clear"}}) {
            std::vector<std::string> args = {"fault", index};
            args.insert(args.end(), kind.begin(), kind.end());
            SCOPED_TRACE(std::string(index) + " " + kind.front());
            std::string out, err;
            EXPECT_EQ(world.Emu().Run(args, &out, &err), emu::kCliBadInput);
            EXPECT_NE(err.find(std::string("no reader with index ") + index), std::string::npos) << err;
            EXPECT_EQ(out, "");
        }
    }
    EXPECT_EQ(ReadFileText(world.Path() / "emulator-state.txt"), before);
    EXPECT_EQ(Field("faults"), "none");
}

// A fault set in flash code still holds after the restart into ROM code, in a
// port that reloads the world from its files, and until it is cleared.
TEST_F(EmuFaults, FaultsSurviveARestartAndAReload) {
    struct PersistentFault {
        std::vector<std::string> fault;
        std::string shown;  // as "show" lists it
        std::function<bool(IDevicePort&, OsHandle)> seen;
    };
    const PersistentFault cases[] = {
        {{"fail-erase"}, "fail-erase",
         [](IDevicePort& port, OsHandle rom) { return SendScsi(port, rom, kEraseFlash, true, {}, false).senseLength > 0; }},
        {{"fail-write-always"}, "fail-write-always",
         [](IDevicePort& port, OsHandle rom) {
             return SendScsi(port, rom, WriteFlash(0), false, std::vector<uint8_t>(kWriteLength, 0), true).senseLength > 0;
         }},
        {{"pid", "0777"}, "pid:0x0777",
         [](IDevicePort& port, OsHandle rom) { return ProductId(port, rom) == kFaultProductId; }},
    };
    for (const PersistentFault& c : cases) {
        SCOPED_TRACE(c.shown);
        TempWorld fresh;
        fresh.Cli({"add"});
        std::vector<std::string> args = {"fault", "0"};
        args.insert(args.end(), c.fault.begin(), c.fault.end());
        fresh.Cli(args);

        auto port = CreateEmulatorDevicePort(fresh.Dir());
        const OsHandle flash = OpenFirst(*port, kGuidVelUsbStorClass);
        ASSERT_EQ(SendScsi(*port, flash, kResetRom, true, {}, false).senseLength, 0);
        OsHandle rom = WaitAndOpen(*port, kGuidVelUsbStorClass);
        ASSERT_NE(rom, kInvalidOsHandle);
        EXPECT_TRUE(c.seen(*port, rom)) << "after the restart";

        port = CreateEmulatorDevicePort(fresh.Dir());
        rom = OpenFirst(*port, kGuidVelUsbStorClass);
        ASSERT_NE(rom, kInvalidOsHandle);
        EXPECT_TRUE(c.seen(*port, rom)) << "after the reload";
        EXPECT_EQ(fresh.Emu().Field(0, "faults"), c.shown);

        fresh.Cli({"fault", "0", "clear"});
        EXPECT_FALSE(c.seen(*port, rom)) << "once cleared";
    }
}

// A countdown fault keeps what is left of its count: the third write from now
// fails even with a reload and two restarts in between.
TEST_F(EmuFaults, CountdownFaultKeepsItsCountAcrossRestartsAndReloads) {
    world.Cli({"add"});
    auto port = NewPort();
    ASSERT_EQ(SendScsi(*port, OpenFirst(*port, kGuidVelUsbStorClass), kResetRom, true, {}, false).senseLength, 0);
    OsHandle rom = WaitAndOpen(*port, kGuidVelUsbStorClass);
    ASSERT_NE(rom, kInvalidOsHandle);
    world.Cli({"fault", "0", "fail-write", "3"});
    const std::vector<uint8_t> data(kWriteLength, 0);
    auto write = [&](uint16_t address) { return SendScsi(*port, rom, WriteFlash(address), false, data, true).senseLength; };

    EXPECT_EQ(write(0), 0) << "first write";
    port = NewPort();
    rom = OpenFirst(*port, kGuidVelUsbStorClass);
    EXPECT_EQ(write(kWriteLength), 0) << "second write, after a reload";
    ASSERT_EQ(SendScsi(*port, rom, kRst2FlashCode, true, {}, false).senseLength, 0);
    const OsHandle flash = WaitAndOpen(*port, kGuidVelUsbStorClass);
    ASSERT_EQ(SendScsi(*port, flash, kResetRom, true, {}, false).senseLength, 0);
    rom = WaitAndOpen(*port, kGuidVelUsbStorClass);
    ASSERT_NE(rom, kInvalidOsHandle);
    EXPECT_GT(write(2 * kWriteLength), 0) << "third write, after two restarts";
    EXPECT_EQ(write(3 * kWriteLength), 0) << "the fault is used up";
}

}  // namespace
}  // namespace emutest
}  // namespace ordwen
