// The fault matrix of silent mode: both routes crossed with every fault the
// emulator offers, run in-process on the real library with the virtual clock.
// Each row says which code a production script reads, whether the reader's
// flash then holds the image, and that every other line of config.ini
// survives the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "EmulatorWorld.h"
#include "FakePorts.h"
#include "FirmwareTestImage.h"
#include "InProcessTool.h"
#include "TempDir.h"
#include "binding/LibBinding.h"
#include "config/ToolConfig.h"
#include "silent/SilentMode.h"

namespace {

enum class Installer { Absent, BringsTheDriver };

struct FaultRow {
    const char* name;
    const char* route;
    const char* fault;  // arguments of `ordwen-emu fault DIR 0`; "" for none
    Installer installer;
    int32_t code;
    bool flashHoldsImage;
};

// config.ini before the run; only "Error Code" may change.
constexpr char kConfigBefore[] =
    "; production line 4\r\n"
    "\r\n"
    "[TARVOLIN Config]\r\n"
    "; the image of this batch\r\n"
    "FW Path=fw.bin\r\n"
    "Error Code=-1\r\n"
    "\r\n"
    "[Station]\r\n"
    "Operator=kim\r\n"
    "\r\n";

std::string ConfigAfter(int32_t code) {
    std::string text = kConfigBefore;
    const std::string old = "Error Code=-1";
    text.replace(text.find(old), old.size(), "Error Code=" + std::to_string(code));
    return text;
}

class FaultMatrixTest : public ::testing::TestWithParam<FaultRow> {
protected:
    void SetUp() override {
        PrepareInProcessTool(toolDir, "tarvolin", module, world);
    }
    void TearDown() override {
        delete g_pIniFile;
        g_pIniFile = nullptr;
    }

    CTempDir root;
    std::filesystem::path toolDir = root.Path() / "tool";
    CEmulatorWorld world{ORDWEN_EMU_PATH, root.Path() / "readers"};
    CFakeModulePort module;
    CFakeProcessPort process;
    CFakeTimePort clock;
    CInstalledPorts installed{&module, &process, &clock};
};

TEST_P(FaultMatrixTest, StoresTheRightCodeAndKeepsEveryOtherLine) {
    const FaultRow& row = GetParam();
    const int index = world.AddReader(std::string("--route ") + row.route + " --revision 1.00");
    ASSERT_EQ(index, 0);
    if (*row.fault) {
        ASSERT_EQ(world.Emu("fault", "0 " + std::string(row.fault)), 0);
    }
    if (row.installer == Installer::BringsTheDriver) {
        process.onRun = [this](const std::wstring&) { world.Emu("driver", "install"); };
    } else {
        process.started = false;
    }
    const auto before = world.Dump(index);
    const auto image = MakeImage(20000, "7.77");
    root.Write("tool/fw.bin", image);
    root.WriteText("tool/config.ini", kConfigBefore);

    LoadConfig();
    RunSilentMode();
    ASSERT_TRUE(SaveAndReleaseConfig());

    EXPECT_EQ(root.ReadText("tool/config.ini"), ConfigAfter(row.code));
    const auto flash = world.Dump(index);
    ASSERT_EQ(flash.size(), before.size());
    EXPECT_EQ(std::equal(image.begin(), image.end(), flash.begin()), row.flashHoldsImage);
    // A run that failed before it touched the flash leaves it as it was.
    if (!row.flashHoldsImage && (row.code == 104 || row.code == 107)) {
        EXPECT_EQ(flash, before);
    }
}

// 104: no reader to open. 107: the reader did not restart or return. 110: the
// flash could not be erased or written; silent mode knows no other codes. A
// reader whose path cannot be opened still yields a handle (the library does
// not check the open), so its first failing request is the restart: 107. One
// whose interface details cannot be read is never found: 104.
const FaultRow kRows[] = {
    {"ScsiNoFault", "scsi", "", Installer::Absent, 0, true},
    {"ScsiNeverReturn", "scsi", "never-return", Installer::Absent, 107, false},
    {"ScsiReturnAfter5", "scsi", "return-after 5", Installer::Absent, 0, true},
    {"ScsiFailWrite2", "scsi", "fail-write 2", Installer::Absent, 0, true},
    {"ScsiFailWriteAlways", "scsi", "fail-write-always", Installer::Absent, 110, false},
    {"ScsiFailErase", "scsi", "fail-erase", Installer::Absent, 110, false},
    {"ScsiFailReset", "scsi", "fail-reset", Installer::Absent, 107, false},
    {"ScsiSense1", "scsi", "sense 1", Installer::Absent, 0, true},
    {"ScsiShort1", "scsi", "short 1", Installer::Absent, 0, true},
    {"ScsiPidOther", "scsi", "pid 0123", Installer::Absent, 0, true},
    {"ScsiNeedDriverNoInstaller", "scsi", "need-driver", Installer::Absent, 107, false},
    {"ScsiNeedDriverInstaller", "scsi", "need-driver", Installer::BringsTheDriver, 0, true},
    {"ScsiUnopenable", "scsi", "unopenable", Installer::Absent, 107, false},
    {"ScsiNoDetail", "scsi", "no-detail", Installer::Absent, 104, false},
    {"DmNoFault", "dm", "", Installer::Absent, 0, true},
    {"DmNeverReturn", "dm", "never-return", Installer::Absent, 107, false},
    {"DmReturnAfter5", "dm", "return-after 5", Installer::Absent, 0, true},
    {"DmFailWrite2", "dm", "fail-write 2", Installer::Absent, 0, true},
    {"DmFailWriteAlways", "dm", "fail-write-always", Installer::Absent, 110, false},
    {"DmFailErase", "dm", "fail-erase", Installer::Absent, 110, false},
    {"DmFailReset", "dm", "fail-reset", Installer::Absent, 107, false},
    {"DmSense1", "dm", "sense 1", Installer::Absent, 0, true},
    {"DmShort1", "dm", "short 1", Installer::Absent, 0, true},
    {"DmPidOther", "dm", "pid 0123", Installer::Absent, 0, true},
    {"DmNeedDriverNoInstaller", "dm", "need-driver", Installer::Absent, 107, false},
    {"DmNeedDriverInstaller", "dm", "need-driver", Installer::BringsTheDriver, 0, true},
    {"DmUnopenable", "dm", "unopenable", Installer::Absent, 107, false},
    {"DmNoDetail", "dm", "no-detail", Installer::Absent, 104, false},
};

INSTANTIATE_TEST_SUITE_P(BothRoutes, FaultMatrixTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

}  // namespace
