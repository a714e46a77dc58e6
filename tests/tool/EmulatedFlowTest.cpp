// The tool's flows in-process on the real library and the emulator: the
// library is loaded by path from a temporary tool directory and every pause
// runs on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "EmulatorWorld.h"
#include "FakePorts.h"
#include "FirmwareTestImage.h"
#include "InProcessTool.h"
#include "TempDir.h"
#include "binding/LibBinding.h"
#include "config/ToolConfig.h"
#include "firmware/FirmwareImage.h"
#include "flash/FlashSteps.h"
#include "flash/FlowMessages.h"
#include "flash/FlowRunner.h"
#include "flash/UnattendedUpdate.h"
#include "silent/SilentMode.h"

namespace {

// Wait attempts allowed to each flow run. A reader scripted never to come back uses them all and
// the flow ends with 107 instead of polling forever; every pause goes to the fake clock, so this
// costs no real time.
constexpr int kMaxWaits = 40;

// Members are built in declaration order: root exists before toolDir and world take its path, and
// installed comes after the three fakes it points at. Destruction runs in reverse, so the native
// ports are restored before the fakes go away.
class EmulatedFlowTest : public ::testing::Test {
protected:
    // Runs after every member is constructed, so the tool folder path, the fake module port and
    // the emulator world all exist when the tool is prepared.
    void SetUp() override {
        PrepareInProcessTool(toolDir, "tarvolin", module, world);
    }
    // Drops the config object that RunSilent's LoadConfig leaves in the global, so a later test
    // cannot read this test's values.
    void TearDown() override {
        delete g_pIniFile;
        g_pIniFile = nullptr;
    }

    int AddReader(const std::string& args) {
        // A negative index fails the test with the emulator arguments in the message, but it is
        // still returned to the caller.
        const int index = world.AddReader(args);
        EXPECT_GE(index, 0) << args;
        return index;
    }
    void UseImage(const std::vector<uint8_t>& image) {
        // Every call overwrites the same root/fw.bin, and the binding is given its wide path.
        root.Write("fw.bin", image);
        binding.SetFwPath((root.Path() / "fw.bin").wstring());
    }
    CFlowOutcome Run(uint32_t start) {
        CFlowOptions options;
        options.maxWaitAttempts = kMaxWaits;
        options.onProgress = [this](int32_t value) { progress.push_back(value); };
        // A new set of steps is built for each run, over the one binding the fixture shares across
        // runs.
        CFlashSteps steps(binding);
        const CFlowOutcome outcome = RunFlow(steps, start, options);
        // Releases the device after the outcome is taken, whatever the outcome, so the next run or
        // emulator query finds the reader unclaimed.
        steps.ReleaseDevice();
        return outcome;
    }
    static bool Starts(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& image) {
        // A dump covers the whole flash and is longer than the image, so only its first
        // image.size() bytes are compared. A dump shorter than the image counts as a mismatch
        // instead of being read past its end.
        return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
    }
    std::string RunSilent(const std::string& fwPath) {
        root.WriteText("tool/config.ini", "[TARVOLIN Config]\r\nFW Path=" + fwPath + "\r\n");
        delete g_pIniFile;
        g_pIniFile = nullptr;
        LoadConfig();
        RunSilentMode();
        return g_pIniFile->GetString("TARVOLIN Config", "Error Code", "<none>");
    }

    CTempDir root;
    std::filesystem::path toolDir = root.Path() / "tool";
    // The emulator keeps its readers under root/readers. Dump and the shell output files use root
    // itself as scratch space.
    CEmulatorWorld world{ORDWEN_EMU_PATH, root.Path() / "readers"};
    CFakeModulePort module;
    CFakeProcessPort process;
    CFakeTimePort clock;
    // Construction installs the fakes as the tool's ports, and destruction puts back an empty port
    // set.
    CInstalledPorts installed{&module, &process, &clock};
    CLibBinding binding;
    std::vector<int32_t> progress;
};

TEST_F(EmulatedFlowTest, ScsiRouteWritesTheImageAndTheRevisionChanges) {
    // The reader starts at revision 1.00 and the image carries 1.02. The change is then checked
    // three ways: the flash dump, the emulator's show line, and the library's own ReadRevision.
    const int index = AddReader("--route scsi --revision 1.00");
    const auto image = MakeImage(40960, "1.02");
    UseImage(image);
    const CFlowOutcome outcome = Run(WM_DOWNLOAD_START);
    ASSERT_EQ(outcome.kind, CFlowOutcome::Kind::Result);
    EXPECT_EQ(outcome.resultCode, 0);
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(Starts(world.Dump(index), image));
    EXPECT_EQ(world.Field(index, "mode"), "flash");
    EXPECT_EQ(world.Field(index, "revision"), "1.02");
    EXPECT_EQ(RevisionText(ReadRevision(binding).revision), "1.02");
}

TEST_F(EmulatedFlowTest, DmRouteWritesTheImageAndReadsTheNewRevision) {
    const int index = AddReader("--route dm --revision 1.00");
    const auto image = MakeImage(9000, "2.05");
    UseImage(image);
    const CFlowOutcome outcome = Run(WM_DOWNLOAD_START);
    // The DM route ends in its own outcome kind rather than Result. The new revision is read from
    // bytes 32..35 of the inquiry answer stored in the binding.
    ASSERT_EQ(outcome.kind, CFlowOutcome::Kind::DmDownloadDone) << outcome.resultCode;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(binding.m_inquiry) + 32, 4), "2.05");
    EXPECT_TRUE(Starts(world.Dump(index), image));
    EXPECT_EQ(world.Field(index, "mode"), "flash");
}

TEST_F(EmulatedFlowTest, FailuresOnTheEmulatedReaderGiveTheirCodes) {
    struct Case {
        const char* name;
        const char* add;
        const char* fault;  // "" for none
        int32_t code;
    };
    // These are codes of the flow itself. Here an erase failure gives 109, while the silent-mode
    // fault matrix records 110 for the same fault.
    const Case cases[] = {
        {"write fails always", "--route scsi", "fail-write-always", 110},
        {"erase fails", "--route scsi", "fail-erase", 109},
        {"reset fails", "--route scsi", "fail-reset", 107},
        {"never returns", "--route scsi", "never-return", 107},
        {"Dm write fails", "--route dm", "fail-write-always", 110},
        {"Dm erase fails", "--route dm", "fail-erase", 109},
    };
    for (const Case& c : cases) {
        // Wiping the world folder removes the previous case's reader, so the new reader and its
        // fault are the only ones present. Progress is cleared too, because Run appends to it.
        std::filesystem::remove_all(world.Dir());
        const int index = AddReader(c.add);
        ASSERT_EQ(world.Emu("fault", std::to_string(index) + " " + c.fault), 0) << c.name;
        UseImage(MakeImage(10000));
        progress.clear();
        const CFlowOutcome outcome = Run(WM_DOWNLOAD_START);
        EXPECT_EQ(outcome.kind, CFlowOutcome::Kind::Result) << c.name;
        EXPECT_EQ(outcome.resultCode, c.code) << c.name;
    }
}

TEST_F(EmulatedFlowTest, NoReaderGives104) {
    // Two plain disks are present but no reader, so the flow has nothing to open and ends with
    // 104.
    ASSERT_EQ(world.Emu("add-disk", "--count 2"), 0);
    UseImage(MakeImage(100));
    EXPECT_EQ(Run(WM_DOWNLOAD_START).resultCode, 104);
}

TEST_F(EmulatedFlowTest, ImageLargerThanTheFlashIsRefusedAndTheReaderKeepsItsFirmware) {
    const int index = AddReader("--route scsi --revision 1.00");
    const auto before = world.Dump(index);
    // The image is one byte more than 64 KiB. The byte-for-byte equal dump afterwards shows the
    // reader's flash was neither erased nor written.
    UseImage(MakeImage(0x10001));
    EXPECT_EQ(Run(WM_DOWNLOAD_START).resultCode, 110);
    EXPECT_EQ(world.Dump(index), before);
    EXPECT_EQ(world.Field(index, "mode"), "flash");
}

TEST_F(EmulatedFlowTest, SilentModeUpdatesBothRoutes) {
    // The world is cleared at the start of each route so that index refers only to the reader
    // added for it.
    for (const char* route : {"scsi", "dm"}) {
        std::filesystem::remove_all(world.Dir());
        const int index = AddReader(std::string("--route ") + route + " --revision 1.00");
        const auto image = MakeImage(20000, "1.02");
        root.Write("tool/fw/new.bin", image);
        EXPECT_EQ(RunSilent("fw/new.bin"), "0") << route;
        EXPECT_TRUE(Starts(world.Dump(index), image)) << route;
        // The sequence does not wait for the reader to come back: it left it
        // restarting into the new firmware.
        EXPECT_EQ(world.Field(index, "mode"), "flash") << route;
        EXPECT_EQ(world.Field(index, "revision"), "1.02") << route;
    }
}

TEST_F(EmulatedFlowTest, SilentModeRunsTheInstallerForAReaderThatNeedsTheDriver) {
    const int index = AddReader("--route dm");
    ASSERT_EQ(world.Emu("fault", std::to_string(index) + " need-driver"), 0);
    // The fake installer only makes the emulator provide the driver. Exactly one run, and a
    // command line calling instdrv.exe with update, show that silent mode started it once.
    process.onRun = [this](const std::wstring&) { world.Emu("driver", "install"); };
    const auto image = MakeImage(5000);
    root.Write("tool/img.bin", image);
    EXPECT_EQ(RunSilent("img.bin"), "0");
    ASSERT_EQ(process.commandLines.size(), 1u);
    EXPECT_NE(process.commandLines[0].find(L"instdrv.exe\" update \""), std::wstring::npos);
    EXPECT_TRUE(Starts(world.Dump(index), image));
}

TEST_F(EmulatedFlowTest, SilentModeGivesUpOnAReaderThatNeverReturns) {
    const int index = AddReader("--route scsi");
    ASSERT_EQ(world.Emu("fault", std::to_string(index) + " never-return"), 0);
    root.Write("tool/img.bin", MakeImage(100));
    // Silent mode reports the code as text, so the wait giving up shows as "107".
    EXPECT_EQ(RunSilent("img.bin"), "107");
}

TEST_F(EmulatedFlowTest, SilentModeImageFailures) {
    AddReader("--route scsi");
    // An empty file, a file that does not exist and an empty path all end with the same 103.
    root.Write("tool/empty.bin", {});
    EXPECT_EQ(RunSilent("empty.bin"), "103");
    EXPECT_EQ(RunSilent("missing.bin"), "103");
    EXPECT_EQ(RunSilent(""), "103");
}

}  // namespace
