// Several writers of one world at once: command lines and the library's
// device port. Every load-modify-save is whole, so no change is lost and the
// state file is never missing.
#include <thread>

#include "EmuTestSupport.h"

namespace ordwen {
namespace emutest {
namespace {

constexpr int kAddsPerWriter = 25;
constexpr int kMemoryWrites = 40;
constexpr uint16_t kFirstScratchAddress = 0x8000;

// `ordwen-emu add DIR` in this process; each call loads and saves the world
// through its own files, as a separate process does.
bool AddReader(const std::string& dir) {
    std::ostringstream out, err;
    return emu::RunEmuCli({"add", dir}, out, err) == 0;
}

size_t ReaderCount(const TempWorld& world) {
    std::istringstream lines(world.Cli({"show"}));
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) count += line.find(" route=") != std::string::npos;
    return count;
}

TEST(EmuConcurrency, TwoCommandLinesChangingTheWorldAtOnceLoseNothing) {
    TempWorld world;
    int failures[2] = {0, 0};
    std::thread writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = std::thread([&, w] {
            for (int i = 0; i < kAddsPerWriter; ++i) failures[w] += AddReader(world.Dir()) ? 0 : 1;
        });
    }
    for (std::thread& writer : writers) writer.join();
    EXPECT_EQ(failures[0] + failures[1], 0);
    EXPECT_TRUE(fs::exists(world.Path() / "emulator-state.txt"));
    EXPECT_EQ(ReaderCount(world), 2u * kAddsPerWriter);
}

TEST(EmuConcurrency, TheLibraryAndTheCommandLineWritingAtOnceLoseNothing) {
    TempWorld world;
    world.Cli({"add"});
    std::thread cli([&] {
        for (int i = 0; i < kAddsPerWriter; ++i) EXPECT_TRUE(AddReader(world.Dir()));
    });
    {
        auto port = CreateEmulatorDevicePort(world.Dir());
        const OsHandle handle = OpenFirst(*port, kGuidVelUsbStorClass);
        ASSERT_NE(handle, kInvalidOsHandle);
        for (int i = 0; i < kMemoryWrites; ++i) {
            const uint16_t address = static_cast<uint16_t>(kFirstScratchAddress + i);
            const ScsiReply r = SendScsi(*port, handle, Cdb({0xF0, 0x0E, uint8_t(address >> 8), uint8_t(address), 0, 1}),
                                         false, {static_cast<uint8_t>(i + 1)}, false);
            EXPECT_EQ(r.result, 1) << i;
        }
    }
    cli.join();

    EXPECT_EQ(ReaderCount(world), 1u + kAddsPerWriter);
    auto fresh = CreateEmulatorDevicePort(world.Dir());
    const OsHandle handle = OpenFirst(*fresh, kGuidVelUsbStorClass);
    ASSERT_NE(handle, kInvalidOsHandle);
    for (int i = 0; i < kMemoryWrites; ++i) {
        const uint16_t address = static_cast<uint16_t>(kFirstScratchAddress + i);
        const ScsiReply r = SendScsi(*fresh, handle, Cdb({0xF0, 0x0D, uint8_t(address >> 8), uint8_t(address), 0, 1}),
                                     true, std::vector<uint8_t>(1, 0xEE), false);
        EXPECT_EQ(r.data.at(0), i + 1) << "memory write " << i << " was lost";
    }
}

// A writer killed during a save leaves its temporary file; the world stays
// loadable, and the next holder of the lock clears the leftover away.
TEST(EmuConcurrency, TemporaryFilesOfAKilledSaveAreIgnoredAndRemoved) {
    TempWorld world;
    world.Cli({"add", "--revision", "2.22"});
    const fs::path leftovers[] = {world.Path() / "emulator-state.txt.tmp99999-1",
                                  world.Path() / "flash-0.bin.tmp99999-2"};
    for (const fs::path& leftover : leftovers) WriteFileText(leftover, "half a write");
    WriteFileText(world.Path() / "notes.tmp.txt", "the user's");
    EXPECT_NE(world.Cli({"show"}).find("revision=2.22"), std::string::npos);
    for (const fs::path& leftover : leftovers) EXPECT_FALSE(fs::exists(leftover)) << leftover;
    EXPECT_TRUE(fs::exists(world.Path() / "notes.tmp.txt")) << "a file that is no leftover was removed";
}

}  // namespace
}  // namespace emutest
}  // namespace ordwen
