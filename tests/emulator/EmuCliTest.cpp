// The ordwen-emu program as a process: its output, its errors and that bad
// input never changes the stored world.
#include <algorithm>

#include "EmuTestSupport.h"

namespace ordwen {
namespace emutest {
namespace {

// Exit status plus standard output and error; Exec strips every carriage return, so tests can
// compare with "\n"-ended text on any platform.
struct CliRun {
    int status;
    std::string out;
    std::string err;
};

// Each test gets a fresh TempWorld, and Exec runs the built program with that world's folder as
// the working folder.
class EmuCli : public ::testing::Test {
protected:
    // Runs the built program with a whole command line of its own (no DIR
    // is put in), as a user's shell would.
    CliRun Exec(const std::string& args) {
        std::string out, err;
        const int status = RunShell(Quote(BuildTreePath(ORDWEN_EMU_EXE)) + " " + args, &out, world.Path(), &err);
        // Text output ends lines with CR LF on Windows.
        auto text = [](std::string t) {
            t.erase(std::remove(t.begin(), t.end(), '\r'), t.end());
            return t;
        };
        return CliRun{status, text(out), text(err)};
    }
    // The folder is quoted so that a path with spaces reaches the program as one argument.
    std::string Dir() { return "\"" + world.Dir() + "\""; }

    TempWorld world;
};

TEST_F(EmuCli, AddPrintsIndicesAndShowDescribesEachReader) {
    // In an empty world the first add prints index 0 alone on a line, and the next add prints 1.
    EXPECT_EQ(Exec("add " + Dir()).out, "0\n");
    const CliRun second = Exec("add " + Dir() + " --route dm --attach disk --revision 2.10 --card sle4428 --psc 12AB");
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "1\n");
    EXPECT_EQ(Exec("fault " + Dir() + " 1 short 3").status, 0);
    const CliRun show = Exec("show " + Dir());
    ASSERT_EQ(show.status, 0) << show.err;
    // Show prints one line per reader in index order; rfind(prefix, 0) == 0 checks only that a
    // line starts with these fields, so more may follow, as card, faults and letter do.
    std::istringstream lines(show.out);
    std::string first, next;
    std::getline(lines, first);
    std::getline(lines, next);
    EXPECT_EQ(first.rfind("0 route=scsi attach=stor mode=flash revision=1.00 pid=0x0101", 0), 0u) << first;
    EXPECT_EQ(next.rfind("1 route=dm attach=disk mode=flash revision=2.10 pid=0x0101", 0), 0u) << next;
    EXPECT_NE(next.find("card=sle4428"), std::string::npos);
    EXPECT_NE(next.find("faults=short:3"), std::string::npos);
    EXPECT_NE(next.find("letter=E"), std::string::npos);
}

TEST_F(EmuCli, DumpWritesTheWholeFlash) {
    Exec("add " + Dir() + " --revision 3.33");
    const fs::path file = world.Path() / "flash.bin";
    const CliRun run = Exec("dump " + Dir() + " 0 \"" + file.u8string() + "\"");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string bytes = ReadFileText(file);
    ASSERT_EQ(bytes.size(), 65536u);
    EXPECT_EQ(bytes.substr(0x10, 4), "3.33");
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xFF);
}

TEST_F(EmuCli, HelpDocumentsEveryCommandAndFault) {
    const CliRun run = Exec("--help");
    EXPECT_EQ(run.status, 0);
    // A substring check, so "fail-write" would also be found inside "fail-write-always"; each word
    // only has to appear somewhere in the help text.
    for (const char* word : {"add", "add-disk", "show", "dump", "fault", "driver", "never-return", "return-after",
                             "fail-write", "fail-write-always", "fail-erase", "fail-reset", "sense", "short", "pid",
                             "need-driver", "unopenable", "clear", "--vendor-markers", "--no-usb-parent", "--psc"})
        EXPECT_NE(run.out.find(word), std::string::npos) << word;
}

TEST_F(EmuCli, BadInputExitsWithTheUsageStatusAndAMessageAndChangesNothing) {
    Exec("add " + Dir());
    // Snapshot after one add: no bad command line may change the stored world, not even the ones
    // that name a valid DIR.
    const std::string before = ReadFileText(world.Path() / "emulator-state.txt");
    const std::string missing = "\"" + (world.Path() / "nope").u8string() + "\"";
    // Missing command, unknown command, missing DIR, bad option values or an option without one, a
    // count of 0, a missing world folder, reader 7 of a one-reader world, an unknown fault, a bad
    // or missing sense argument, a pid with too many digits, an extra argument to never-return,
    // and a non-numeric index.
    const std::string cases[] = {
        "",
        "frobnicate " + Dir(),
        "add",
        "add " + Dir() + " --route usb",
        "add " + Dir() + " --attach floppy",
        "add " + Dir() + " --revision 1.0",
        "add " + Dir() + " --card sle4442 --psc 12",
        "add " + Dir() + " --psc 123456",
        "add " + Dir() + " --bogus x",
        "add " + Dir() + " --route",
        "add-disk " + Dir() + " --count 0",
        "show " + missing,
        "dump " + Dir() + " 7 out.bin",
        "fault " + Dir() + " 0 explode",
        "fault " + Dir() + " 0 sense",
        "fault " + Dir() + " 0 sense many",
        "fault " + Dir() + " 0 pid 12345",
        "fault " + Dir() + " 0 never-return 5",
        "fault " + Dir() + " x never-return",
        "driver " + Dir() + " remove",
    };
    for (const std::string& args : cases) {
        const CliRun run = Exec(args);
        EXPECT_EQ(run.status, emu::kCliBadInput) << args;
        EXPECT_NE(run.err.find("ordwen-emu: "), std::string::npos) << args;
        EXPECT_TRUE(run.out.empty()) << args;
    }
    EXPECT_EQ(ReadFileText(world.Path() / "emulator-state.txt"), before);
    // Show on a folder that does not exist must not create it.
    EXPECT_FALSE(fs::exists(world.Path() / "nope"));
}

TEST_F(EmuCli, DamagedStateFileIsReportedAndLeftUntouched) {
    Exec("add " + Dir());
    const fs::path state = world.Path() / "emulator-state.txt";
    std::string text = ReadFileText(state);
    // The ten characters "route=scsi" become a value of the same length that no route matches, so
    // only that one field is damaged.
    text.replace(text.find("route=scsi"), 10, "route=????");
    WriteFileText(state, text);
    const std::string flash = ReadFileText(world.Path() / "flash-0.bin");
    // Commands that only read (show) and commands that write all refuse a damaged world with the
    // usage status and a message containing "damaged".
    for (const std::string& args : {"show " + Dir(), "add " + Dir(), "fault " + Dir() + " 0 clear",
                                    "driver " + Dir() + " install", "add-disk " + Dir()}) {
        const CliRun run = Exec(args);
        EXPECT_EQ(run.status, emu::kCliBadInput) << args;
        EXPECT_NE(run.err.find("damaged"), std::string::npos) << run.err;
    }
    EXPECT_EQ(ReadFileText(state), text);
    EXPECT_EQ(ReadFileText(world.Path() / "flash-0.bin"), flash);
    // The refused add-disk and add created no second flash image.
    EXPECT_FALSE(fs::exists(world.Path() / "flash-1.bin"));
}

TEST_F(EmuCli, MissingFilesCountAsDamage) {
    Exec("add " + Dir());
    // With the flash image hidden, show names the missing "flash image" even though the state file
    // is intact.
    fs::rename(world.Path() / "flash-0.bin", world.Path() / "flash-0.keep");
    CliRun run = Exec("show " + Dir());
    EXPECT_EQ(run.status, emu::kCliBadInput);
    EXPECT_NE(run.err.find("flash image"), std::string::npos) << run.err;

    fs::rename(world.Path() / "flash-0.keep", world.Path() / "flash-0.bin");
    // The state file is gone while flash-0.bin stays, so an add that began a new world would write
    // reader 0's flash over the old one.
    fs::remove(world.Path() / "emulator-state.txt");
    const std::string flash = ReadFileText(world.Path() / "flash-0.bin");
    run = Exec("add " + Dir() + " --revision 9.99");
    EXPECT_EQ(run.status, emu::kCliBadInput) << "an add must not start a new world over the old flash";
    EXPECT_EQ(ReadFileText(world.Path() / "flash-0.bin"), flash);
}

}  // namespace
}  // namespace emutest
}  // namespace ordwen
