// The flows' steps on the scripted reader: chunking, progress, attempt counts,
// product-ID retries, installer timing and the failure codes.
#include <gtest/gtest.h>

#include <cstring>

#include "ToolFixture.h"
#include "flash/FlashSteps.h"
#include "flash/FlowMessages.h"
#include "flash/FlowRunner.h"

namespace {

// The steps are bound to the fixture's binding once and reused by every run in a test, and
// progress keeps growing across those runs.
class FlashStepsTest : public ToolFixture {
protected:
    // Unlike the emulator fixture's Run, this one does not release the device afterwards, so tests
    // can check whether the handle was left open.
    CFlowOutcome Run(uint32_t start, int32_t maxWaitAttempts = 50) {
        CFlowOptions options;
        options.maxWaitAttempts = maxWaitAttempts;
        options.onProgress = [this](int32_t value) { progress.push_back(value); };
        return RunFlow(steps, start, options);
    }
    bool FlashHolds(const std::vector<uint8_t>& image) const {
        // Only the first image.size() bytes of the fake's 64 KiB flash are compared.
        return std::memcmp(Reader().flash.data(), image.data(), image.size()) == 0;
    }

    CFlashSteps steps{binding};
    std::vector<int32_t> progress;
};

TEST_F(FlashStepsTest, ScsiRouteWritesChunksOfAnOddImageAndReportsProgress) {
    const auto image = MakeImage(10000);
    UseImage(image);
    const CFlowOutcome outcome = Run(WM_DOWNLOAD_START);
    EXPECT_EQ(outcome.kind, CFlowOutcome::Kind::Result);
    EXPECT_EQ(outcome.resultCode, 0);
    // 10000 bytes go out as 4096, 4096 and 1808 (10000 - 8192). The default erase flag of 1 clears
    // the whole flash. Bit 0 of the watchdog byte is cleared when the run ends, and the reader is
    // sent back to flash code with flag 1.
    EXPECT_EQ(progress, (std::vector<int32_t>{5, 8, 10, 15, 20, 48, 77, 90, 90, 100}));
    EXPECT_EQ(Reader().writeOffsets, (std::vector<uint32_t>{0, 4096, 8192}));
    EXPECT_EQ(Reader().writeLengths, (std::vector<uint32_t>{4096, 4096, 1808}));
    EXPECT_EQ(Reader().eraseFlags, (std::vector<uint32_t>{1}));
    EXPECT_TRUE(FlashHolds(image));
    EXPECT_FALSE(Reader().inRom);
    EXPECT_EQ(Reader().watchdog & 1, 0);
    EXPECT_EQ(Reader().Count("Rst2FlashCode1"), 1);
}

TEST_F(FlashStepsTest, ScsiRouteFillsTheWholeFlashButRefusesOneByteMore) {
    const auto full = MakeImage(0x10000);
    UseImage(full);
    EXPECT_EQ(Run(WM_DOWNLOAD_START).resultCode, 0);
    // 0x10000 bytes make 16 chunks of 4096, the last one at 61440 (0xF000).
    ASSERT_EQ(Reader().writeOffsets.size(), 16u);
    EXPECT_EQ(Reader().writeOffsets.back(), 61440u);
    EXPECT_EQ(steps.m_flashOffset, 0);  // wrapped only after the last chunk
    EXPECT_TRUE(FlashHolds(full));

    // Resetting the reader and freeing the library make the second half start from a fresh reader
    // and a fresh load.
    ResetReader();
    binding.FreeLib();
    UseImage(MakeImage(0x10001));
    // 0x10001 bytes are refused with 110 before any restart into ROM, erase or write.
    EXPECT_EQ(Run(WM_DOWNLOAD_START).resultCode, 110);
    EXPECT_EQ(Reader().Count("ResetRom"), 0);
    EXPECT_TRUE(Reader().eraseFlags.empty());
    EXPECT_TRUE(Reader().writeOffsets.empty());
}

TEST_F(FlashStepsTest, EraseStepAloneAlsoRefusesAnImageTooLargeForTheFlash) {
    UseImage(MakeImage(0x10001));
    // The steps are run without the flow, so the library is loaded and opened by hand. Setting
    // inRom makes the reader look already restarted.
    ASSERT_TRUE(binding.LoadLib() && binding.BindFunctions() && binding.LoadFwData() && binding.OpenDevice());
    Reader().inRom = true;
    const CStepResult step = steps.DownloadErase();
    EXPECT_EQ(step.kind, CStepResult::Kind::Result);
    EXPECT_EQ(step.resultCode, 110);
    EXPECT_TRUE(Reader().eraseFlags.empty());
    // The refusal still sends the reader back to flash code with flag 0.
    EXPECT_EQ(Reader().Count("Rst2FlashCode0"), 1);
}

TEST_F(FlashStepsTest, ScsiChunkGetsEightAttempts) {
    UseImage(MakeImage(100));
    // Seven failures and then a success make eight attempts; eight failures use up the attempts
    // and give 110.
    Reader().writesFailing = 7;
    EXPECT_EQ(Run(WM_DOWNLOAD_START).resultCode, 0);
    EXPECT_EQ(Reader().writeOffsets.size(), 8u);

    ResetReader();
    Reader().writesFailing = 8;
    EXPECT_EQ(Run(WM_DOWNLOAD_START).resultCode, 110);
    EXPECT_EQ(Reader().writeOffsets.size(), 8u);
    EXPECT_EQ(Reader().Count("Rst2FlashCode0"), 1);  // back to flash code before the result
    // Before the failure is reported, the reader goes back to flash code and the handle is closed.
    EXPECT_EQ(binding.m_hDevice, 0u);
}

TEST_F(FlashStepsTest, ScsiReadBackMismatchFailsTheChunk) {
    // Programming can only clear bits; a flash not erased keeps old zeros.
    UseImage(MakeImage(4096));
    // With every byte at 0 and an erase that does not erase, ANDing in the image changes nothing,
    // so each of the eight read-backs differs.
    std::fill(Reader().flash.begin(), Reader().flash.end(), 0x00);
    // An erase that reports success without erasing.
    module.exports["NxEraseFlash"] = reinterpret_cast<void*>(+[](NX_HANDLE, uint32_t) -> int32_t { return 1; });
    EXPECT_EQ(Run(WM_DOWNLOAD_START).resultCode, 110);
    EXPECT_EQ(Reader().writeOffsets.size(), 8u);
}

TEST_F(FlashStepsTest, ScsiFailuresEndWithTheirCodes) {
    struct Case {
        const char* name;
        void (*script)(CFakeReader&);
        int32_t code;
        bool backToFlashCodeFirst;
    };
    const Case cases[] = {
        {"erase fails", [](CFakeReader& r) { r.eraseFails = true; }, 109, true},
        {"restart into ROM fails", [](CFakeReader& r) { r.resetRomFails = true; }, 107, false},
        {"SCSI download gone in ROM", [](CFakeReader& r) { r.loseScsiDownInRom = true; }, 107, false},
        {"restart into flash fails", [](CFakeReader& r) { r.resetFlashFails = true; }, 107, false},
        {"no reader", [](CFakeReader& r) { r.attached = false; }, 104, false},
    };
    // Each case starts with a new reader and a reloaded library. Only the erase failure returns
    // the reader to flash code before its code is reported.
    for (const Case& c : cases) {
        ResetReader();
        binding.FreeLib();
        UseImage(MakeImage(5000));
        c.script(Reader());
        EXPECT_EQ(Run(WM_DOWNLOAD_START).resultCode, c.code) << c.name;
        EXPECT_EQ(Reader().Count("Rst2FlashCode0"), c.backToFlashCodeFirst ? 1 : 0) << c.name;
    }
    // A reader that lost SCSI download support stays open until the release.
    ResetReader();
    binding.FreeLib();
    Reader().loseScsiDownInRom = true;
    Run(WM_DOWNLOAD_START);
    EXPECT_NE(binding.m_hDevice, 0u);
    steps.ReleaseDevice();
    EXPECT_EQ(binding.m_hDevice, 0u);
    EXPECT_FALSE(binding.IsBound());
}

// Library load gives 105, a missing export gives 106 and a missing image gives 103. The image
// check fails before any open is attempted.
TEST_F(FlashStepsTest, StartFailuresComeInLibraryFunctionsImageOrder) {
    module.loadable = false;
    EXPECT_EQ(Run(WM_DOWNLOAD_START).resultCode, 105);
    module.loadable = true;
    module.exports.erase("NxSleInit");
    EXPECT_EQ(Run(WM_DOWNLOAD_START).resultCode, 106);
    // Puts back the full table, so only the missing image is left to fail.
    module.exports = FakeExportTable();
    binding.SetFwPath((dir.Path() / "absent.bin").wstring());
    EXPECT_EQ(Run(WM_DOWNLOAD_START).resultCode, 103);
    EXPECT_EQ(Reader().openCalls, 0);
}

TEST_F(FlashStepsTest, KeepVendorInfoFlagReachesTheErase) {
    UseImage(MakeImage(300));
    // Flag 0 has to leave the 0x42 pattern at 0xF000..0xFFFF untouched.
    std::memset(Reader().flash.data() + 0xF000, 0x42, 0x1000);
    binding.m_eraseFlag = 0;
    EXPECT_EQ(Run(WM_DOWNLOAD_START).resultCode, 0);
    EXPECT_EQ(Reader().eraseFlags, (std::vector<uint32_t>{0}));
    EXPECT_EQ(Reader().flash[0xF000], 0x42);
}

TEST_F(FlashStepsTest, WaitsPollOnTheVirtualClock) {
    UseImage(MakeImage(100));
    // With three failed opens after each restart, each wait needs four polls: 8192 + 4096 + 256 =
    // 12544 ms.
    Reader().opensFailingAfterRestart = 3;
    EXPECT_EQ(Run(WM_DOWNLOAD_START).resultCode, 0);
    // ROM wait: 4 polls of 2048 ms; flash wait: 4 polls of 1024 ms; two
    // restarts with 128 ms each.
    EXPECT_EQ(clock.elapsed.count(), 4 * 2048 + 4 * 1024 + 2 * 128);
}

TEST_F(FlashStepsTest, DmRouteSendsNumberedFramesTwiceAndReadsTheNewRevision) {
    Reader().scsiDown = false;
    const auto image = MakeImage(8193, "4.56");
    UseImage(image);
    const CFlowOutcome outcome = Run(WM_DOWNLOAD_START);
    EXPECT_EQ(outcome.kind, CFlowOutcome::Kind::DmDownloadDone);
    EXPECT_EQ(progress, (std::vector<int32_t>{5, 8, 10, 15, 20, 60, 80, 90, 95, 100}));
    // Each frame is one sequence byte plus data: 8193 bytes become 4096, 4096 and 1, and the
    // verify pass repeats the same frames.
    EXPECT_EQ(Reader().dmWriteFrames, (std::vector<uint32_t>{4097, 4097, 2}));
    EXPECT_EQ(Reader().dmVerifyFrames, Reader().dmWriteFrames);
    EXPECT_EQ(Reader().dmWriteSequence, (std::vector<uint8_t>{0, 1, 2}));
    EXPECT_EQ(Reader().dmVerifySequence, (std::vector<uint8_t>{0, 1, 2}));
    EXPECT_TRUE(FlashHolds(image));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(binding.m_inquiry) + 32, 4), "4.56");
    // Restart into ROM: 128 + 1024 + 512 ms before the first 2048 ms poll.
    EXPECT_EQ(std::vector<std::chrono::milliseconds>(clock.sleeps.begin(), clock.sleeps.begin() + 4),
              (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(128), std::chrono::milliseconds(1024),
                                                      std::chrono::milliseconds(512), std::chrono::milliseconds(2048)}));
}

TEST_F(FlashStepsTest, DmSequenceNumbersWrapAfter255) {
    Reader().scsiDown = false;
    // Zero bytes survive the fake flash's 64 KiB wrap, so the verify holds.
    UseImage(std::vector<uint8_t>(258 * 4096 - 100, 0));
    ASSERT_EQ(Run(WM_DOWNLOAD_START).kind, CFlowOutcome::Kind::DmDownloadDone);
    ASSERT_EQ(Reader().dmWriteSequence.size(), 258u);
    EXPECT_EQ(Reader().dmWriteSequence[255], 255);
    EXPECT_EQ(Reader().dmWriteSequence[256], 0);
    EXPECT_EQ(Reader().dmWriteSequence[257], 1);
    EXPECT_EQ(Reader().dmWriteFrames.back(), 4096u - 100 + 1);
}

TEST_F(FlashStepsTest, ReaderAlreadyInDownloadModeSkipsTheRestart) {
    Reader().scsiDown = false;
    Reader().inRom = true;
    UseImage(MakeImage(5000));
    // A reader already in ROM without SCSI download needs no restart, so progress jumps from 8 to
    // 20.
    EXPECT_EQ(Run(WM_DOWNLOAD_START).kind, CFlowOutcome::Kind::DmDownloadDone);
    EXPECT_EQ(Reader().Count("ResetRom"), 0);
    EXPECT_EQ(progress.front(), 5);
    EXPECT_EQ(progress[2], 20);  // 8, then straight to the erase
}

TEST_F(FlashStepsTest, WrongProductIdIsRetriedSixTimesThenGives112) {
    Reader().scsiDown = false;
    // In ROM the reader reports the same ID as flash code, so the check keeps failing: one read
    // plus seven more, and one extra restart into ROM.
    Reader().pidInRom = 0x0101;
    UseImage(MakeImage(100));
    EXPECT_EQ(Run(WM_DOWNLOAD_START).resultCode, 112);
    EXPECT_EQ(Reader().Count("DmGetPID"), 1 + 7);
    EXPECT_EQ(Reader().Count("DmResetRom"), 1);
    EXPECT_EQ(binding.m_hDevice, 0u);
}

TEST_F(FlashStepsTest, ReaderThatNeverReturnsGetsTheInstallerOnThe6th11thAnd16thFailure) {
    Reader().scsiDown = false;
    // Opens never succeed after a restart, so all 16 attempts fail. The callback counts the 2048
    // ms polls made before each installer run.
    Reader().opensFailingAfterRestart = -1;
    UseImage(MakeImage(100));
    std::vector<size_t> installedAtPoll;
    process.onRun = [&](const std::wstring&) {
        size_t polls = 0;
        for (auto s : clock.sleeps) polls += s.count() == 2048;
        installedAtPoll.push_back(polls);
    };
    EXPECT_EQ(Run(WM_DOWNLOAD_START, 16).resultCode, 107);
    EXPECT_EQ(installedAtPoll, (std::vector<size_t>{6, 11, 16}));
    // The installer's command line starts with the quoted tool folder.
    EXPECT_EQ(process.commandLines[0].find(L"\"" + dir.ToolDirW()), 0u);
}

TEST_F(FlashStepsTest, DmFailuresEndWithTheirCodes) {
    struct Case {
        const char* name;
        void (*script)(CFakeReader&);
        int32_t code;
        int dmResetRoms;
        bool leftOpen;
    };
    // dmResetRoms counts extra restarts into ROM. leftOpen records whether the failing step keeps
    // the handle open.
    const Case cases[] = {
        {"Dm erase fails", [](CFakeReader& r) { r.eraseFails = true; }, 109, 1, false},
        {"verify pass fails", [](CFakeReader& r) { r.verifiesFailing = 1; }, 110, 1, false},
        {"restart into flash fails", [](CFakeReader& r) { r.dmResetFlashFails = true; }, 107, 0, true},
        {"restart into ROM fails", [](CFakeReader& r) { r.resetRomFails = true; }, 107, 0, false},
        {"final INQUIRY fails", [](CFakeReader& r) { r.inquiryResult = 0; }, 107, 0, true},
    };
    for (const Case& c : cases) {
        ResetReader();
        binding.FreeLib();
        Reader().scsiDown = false;
        UseImage(MakeImage(5000));
        c.script(Reader());
        const CFlowOutcome outcome = Run(WM_DOWNLOAD_START);
        EXPECT_EQ(outcome.kind, CFlowOutcome::Kind::Result) << c.name;
        EXPECT_EQ(outcome.resultCode, c.code) << c.name;
        EXPECT_EQ(Reader().Count("DmResetRom"), c.dmResetRoms) << c.name;
        EXPECT_EQ(binding.m_hDevice != 0, c.leftOpen) << c.name;
    }
}

TEST_F(FlashStepsTest, EraseFlowErasesInRomAndComesBackWithResultOne) {
    std::memset(Reader().flash.data(), 0x00, 0x100);
    const CFlowOutcome outcome = Run(WM_ERASE_START);
    EXPECT_EQ(outcome.resultCode, 1);
    // A successful erase flow reports 1, and it never reads the watchdog byte.
    EXPECT_EQ(progress, (std::vector<int32_t>{10, 20, 30, 50, 60, 70, 100}));
    EXPECT_EQ(Reader().flash[0], 0xFF);
    EXPECT_EQ(Reader().Count("Rst2FlashCode0"), 1);
    EXPECT_EQ(Reader().Count("ReadMem"), 0);  // no watchdog in this flow
}

TEST_F(FlashStepsTest, EraseFlowCodes) {
    Reader().scsiDown = false;
    // Without SCSI download the erase flow stops with 108. A failed erase gives 109 after
    // returning the reader to flash code, and no reader gives 104.
    EXPECT_EQ(Run(WM_ERASE_START).resultCode, 108);
    ResetReader();
    Reader().eraseFails = true;
    EXPECT_EQ(Run(WM_ERASE_START).resultCode, 109);
    EXPECT_EQ(Reader().Count("Rst2FlashCode0"), 1);
    ResetReader();
    Reader().attached = false;
    EXPECT_EQ(Run(WM_ERASE_START).resultCode, 104);
}

TEST_F(FlashStepsTest, UnknownMessageIsNoStep) {
    CStepResult result;
    // Run returns false for messages that start no step.
    EXPECT_FALSE(steps.Run(WM_RELEASE_DEVICE, result));
    EXPECT_FALSE(steps.Run(WM_GET_REVISION, result));
}

}  // namespace
