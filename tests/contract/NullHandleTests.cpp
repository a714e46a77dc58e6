// Every export that takes a handle answers a null handle with its null result,
// touches nothing and sends nothing. This folder owns the rule: the built
// library is checked, export by export.
#include <array>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "ContractFixture.h"

namespace {

// Every scratch byte starts at this value, so any write an export makes through a caller's pointer
// shows as a changed byte in Untouched().
constexpr uint8_t kUntouched = 0xA5;
// 4096 is the largest length any row passes (NxWriteFlash and NxReadFlash), so each request fits
// in the buffer.
constexpr uint32_t kScratchSize = 4096;

// Holds every out-parameter a row can point at; each row gets a fresh one.
struct Scratch {
    std::array<uint8_t, kScratchSize> buffer;
    // Output buffer for NxSCSendVendorCmd, whose input sits in buffer, so a write to either one is
    // caught.
    std::array<uint8_t, kScratchSize> second;
    // In/out length passed by pointer; it must still read 16 afterwards.
    uint32_t length = 16;
    // Target of NxSleGetCardType.
    uint32_t value = 0xA5A5A5A5u;
    // Single-byte outputs for the register and SSC rows.
    uint8_t byte1 = kUntouched;
    uint8_t byte2 = kUntouched;
    Scratch() {
        buffer.fill(kUntouched);
        second.fill(kUntouched);
    }
    // Returns true only when all 8192 bytes of both arrays and all four scalars still hold their
    // starting values.
    bool Untouched() const {
        for (uint8_t b : buffer)
            if (b != kUntouched) return false;
        for (uint8_t b : second)
            if (b != kUntouched) return false;
        return length == 16 && value == 0xA5A5A5A5u && byte1 == kUntouched && byte2 == kUntouched;
    }
};

using Call = std::function<int64_t(const OrdwenApi&, Scratch&)>;

// The name feeds SCOPED_TRACE and is matched against the export list in
// NamesEveryExportThatTakesAHandle.
struct ForwardingExport {
    const char* name;
    Call call;
};

// Command block for NxVendorCmd; the fourteen bytes after the two given are zero.
const uint8_t kCdb[16] = {0xF0, 0x09};

// #name turns the export's identifier into the row's label, so it matches the spelling in
// ORDWEN_EXPORTS. The lambda captures nothing and widens each result to int64_t.
#define ROW(name, body) ForwardingExport{#name, [](const OrdwenApi& nx, Scratch& s) -> int64_t { return body; }}

// Builds the table anew on each call. Every row passes 0 as the handle and points its outputs into
// the Scratch it is given.
std::vector<ForwardingExport> ForwardingExports() {
    // The NxSetScsiOpLun row uses a comma expression, so it yields 0 whatever the call returns.
    // Its effect is checked instead by the final LUN assertion on the live handle.
    return {
        ROW(NxClose, nx.NxClose(0)),
        ROW(NxTestUnityReady, nx.NxTestUnityReady(0)),
        ROW(NxInquiry, nx.NxInquiry(0, s.buffer.data(), 36)),
        ROW(NxReadCapacity, nx.NxReadCapacity(0, s.buffer.data(), 8)),
        ROW(NxWrite10, nx.NxWrite10(0, 0, 1, s.buffer.data(), 512)),
        ROW(NxRead10, nx.NxRead10(0, 0, 1, s.buffer.data(), 512)),
        ROW(NxVendorCmd, nx.NxVendorCmd(0, kCdb, 1, s.buffer.data(), 16)),
        ROW(NxReadPhyReg, nx.NxReadPhyReg(0, 1, &s.byte1)),
        ROW(NxWritePhyReg, nx.NxWritePhyReg(0, 1, 2)),
        ROW(NxResetRom, nx.NxResetRom(0, s.buffer.data(), 0)),
        ROW(NxSwReset, nx.NxSwReset(0, s.buffer.data(), 0)),
        ROW(NxReadStatus, nx.NxReadStatus(0, s.buffer.data(), 16)),
        ROW(NxReadMem, nx.NxReadMem(0, 0xFE3A, 1, s.buffer.data(), 1)),
        ROW(NxWriteMem, nx.NxWriteMem(0, 0xFE3A, 1, s.buffer.data(), 1)),
        ROW(NxSetScsiOpLun, (nx.NxSetScsiOpLun(0, 1), 0)),
        ROW(NxGetScsiOpLun, nx.NxGetScsiOpLun(0)),
        ROW(NxPpStatus, nx.NxPpStatus(0, s.buffer.data(), 16)),
        ROW(NxClrOcStatus, nx.NxClrOcStatus(0)),
        ROW(NxBlink, nx.NxBlink(0, 1, 2)),
        ROW(NxPpRead10, nx.NxPpRead10(0, 0, 1, s.buffer.data(), 512)),
        ROW(NxPpWrite10, nx.NxPpWrite10(0, 0, 1, s.buffer.data(), 512)),
        ROW(NxWriteFlash, nx.NxWriteFlash(0, 0, 4096, s.buffer.data(), 4096)),
        ROW(NxReadFlash, nx.NxReadFlash(0, 0, 4096, s.buffer.data(), 4096)),
        ROW(NxEraseFlash, nx.NxEraseFlash(0, 1)),
        ROW(NxRst2FlashCode, nx.NxRst2FlashCode(0, 1)),
        ROW(NxReadIMem, nx.NxReadIMem(0, 1, 2, s.buffer.data(), 16)),
        ROW(NxReadPcieHostReg, nx.NxReadPcieHostReg(0, 4, s.buffer.data())),
        ROW(NxWritePcieHostReg, nx.NxWritePcieHostReg(0, 4, 0x1234)),
        ROW(NxReadClkReg, nx.NxReadClkReg(0, 1, &s.byte1)),
        ROW(NxWriteClkReg, nx.NxWriteClkReg(0, 1, 2)),
        ROW(NxGetLunDrive, nx.NxGetLunDrive(0, s.buffer.data())),
        ROW(NxDmGetPID, nx.NxDmGetPID(0, s.buffer.data())),
        ROW(NxDmEraseFlash, nx.NxDmEraseFlash(0)),
        ROW(NxDmWriteFlashWithRetry, nx.NxDmWriteFlashWithRetry(0, s.buffer.data(), 17)),
        ROW(NxDmVerifyFlashWithRetry, nx.NxDmVerifyFlashWithRetry(0, s.buffer.data(), 17)),
        ROW(NxDmWriteFlash, nx.NxDmWriteFlash(0, s.buffer.data(), 17)),
        ROW(NxDmVerifyFlash, nx.NxDmVerifyFlash(0, s.buffer.data(), 17)),
        ROW(NxDmResetFlash, nx.NxDmResetFlash(0)),
        ROW(NxDmResetRom, nx.NxDmResetRom(0)),
        ROW(NxSCSendVendorCmd, nx.NxSCSendVendorCmd(0, s.buffer.data(), 3, s.second.data(), &s.length)),
        ROW(NxGetSameTypeDeviceCounts, nx.NxGetSameTypeDeviceCounts(0)),
        ROW(NxGetPath, nx.NxGetPath(0)),
        ROW(NxSleInit, nx.NxSleInit(0)),
        ROW(NxSleUninit, nx.NxSleUninit(0)),
        ROW(NxSleGetCardType, nx.NxSleGetCardType(0, &s.value)),
        ROW(NxSle4442Read, nx.NxSle4442Read(0, 0, 8, s.buffer.data())),
        ROW(NxSle4442Write, nx.NxSle4442Write(0, 0, 8, s.buffer.data())),
        ROW(NxSle4442VerifyPSC, nx.NxSle4442VerifyPSC(0, 0xFF, 0xFF, 0xFF)),
        ROW(NxSle4442ChangePSC, nx.NxSle4442ChangePSC(0, 1, 2, 3)),
        ROW(NxSle4428Read, nx.NxSle4428Read(0, 0, 8, s.buffer.data())),
        ROW(NxSle4428Write, nx.NxSle4428Write(0, 0, 8, s.buffer.data())),
        ROW(NxSle4428VerifyPSC, nx.NxSle4428VerifyPSC(0, 0xFF, 0xFF, 0)),
        ROW(NxSle4428ChangePSC, nx.NxSle4428ChangePSC(0, 1, 2, 3)),
        ROW(NxSSCGetStatus, nx.NxSSCGetStatus(0, &s.byte1, &s.byte2)),
        ROW(NxSSCSelect, nx.NxSSCSelect(0, 1, &s.byte1)),
        ROW(NxSSCI2CPowerOn, nx.NxSSCI2CPowerOn(0, 1, 2, 3, s.buffer.data(), &s.length)),
        ROW(NxSSCI2CPowerOff, nx.NxSSCI2CPowerOff(0)),
        ROW(NxSSCI2CReadData, nx.NxSSCI2CReadData(0, 1, 2, 3, 4, 5, s.buffer.data(), &s.length)),
        ROW(NxSSCI2CWriteData, nx.NxSSCI2CWriteData(0, 1, 2, 3, 4, 5, s.buffer.data(), 4)),
        ROW(NxSSCI2CSetParameter, nx.NxSSCI2CSetParameter(0, 1, 2, 3)),
        ROW(NxSSCSlePowerOn, nx.NxSSCSlePowerOn(0, 1, 2, 3, s.buffer.data(), &s.length)),
        ROW(NxSSCSlePowerOff, nx.NxSSCSlePowerOff(0)),
        ROW(NxSSCSleReadData, nx.NxSSCSleReadData(0, 1, 2, 3, 4, s.buffer.data(), &s.length)),
        ROW(NxSSCSleWriteData, nx.NxSSCSleWriteData(0, 1, 2, 3, s.buffer.data(), 4)),
    };
}

#undef ROW

}  // namespace

TEST_F(ContractTest, EveryForwardingExportAnswersANullHandleWithZeroAndSendsNothing) {
    // The reader is added before Start so that the Open below finds it.
    ASSERT_NO_FATAL_FAILURE(AddReader());
    ASSERT_NO_FATAL_FAILURE(Start());
    // A real reader is open, so a request that slipped through would show in the trace.
    NX_HANDLE live = Open(NX_TYPE_VEL_USB_STOR);
    ASSERT_NE(0u, live);
    // LUN 4 on the live device lets the final check spot a null-handle NxSetScsiOpLun that landed
    // on this device, since that row passes 1.
    Nx().NxSetScsiOpLun(live, 4);

    const std::vector<ForwardingExport> exports = ForwardingExports();
    // The mark comes after the open and the LUN change, so only requests sent by the loop's rows
    // can appear in the trace.
    const size_t mark = World().TraceMark();
    for (const ForwardingExport& e : exports) {
        SCOPED_TRACE(e.name);
        // A fresh Scratch per row keeps one export's stray write from being blamed on another.
        Scratch scratch;
        // 0 is the null result every row must return.
        EXPECT_EQ(0, e.call(Nx(), scratch));
        EXPECT_TRUE(scratch.Untouched()) << "a null handle must not write through the caller's pointers";
    }
    // The streamed message is evaluated only when the assertion fails, so front() runs only on a
    // non-empty trace and prints the first stray request.
    EXPECT_TRUE(World().TraceSince(mark).empty()) << World().TraceSince(mark).front().raw;
    EXPECT_EQ(4, Nx().NxGetScsiOpLun(live)) << "NxSetScsiOpLun(0, ...) changed another device";
}

// Every export that takes a handle has a row above: a new export without one
// fails here instead of escaping the rule. The opens take no handle.
TEST(NullHandleTable, NamesEveryExportThatTakesAHandle) {
    std::set<std::string> rows;
    for (const ForwardingExport& e : ForwardingExports()) rows.insert(e.name);
    // These eight exports create handles instead of taking one, so they need no row.
    const std::set<std::string> opens = {"Nx_OpenEx",         "NxOpenUsbDisk",     "NxOpenVelUsbDisk", "NxOpenVelPcieDisk",
                                         "NxOpenUsbDev",      "NxOpenVelUsbStor",  "NxOpenVelPcieStor", "NxOpenSCReader"};
// For each export outside opens, exactly one row must carry its name.
#define ORDWEN_CHECK_ROW(name)                                                          \
    if (!opens.count(#name)) {                                                          \
        EXPECT_EQ(1u, rows.count(#name)) << #name << " has no null-handle row";         \
    }
    // Expands the check once per export, so adding a name to ORDWEN_EXPORTS without a row fails
    // this test.
    ORDWEN_EXPORTS(ORDWEN_CHECK_ROW)
#undef ORDWEN_CHECK_ROW
}
