/*
 * Imitates one reader in memory behind plain function pointers. FakeExportTable maps each export
 * name the tool binds to a static function, and every one of those functions reads and changes the
 * single global CFakeReader that tests script through Reader() and clear with ResetReader().
 * Restart switches the reader between ROM and flash code and arms a number of failing storage
 * opens, so the tool's waits have to poll. Erasing sets bytes to 0xFF and writing ANDs data into
 * them, so a flash that was not erased keeps its zero bits; addresses wrap at 64 KiB. Most calls
 * are logged by name in calls, and writes and frames go to their own vectors for tests to count.
 */
#include "FakeReader.h"

#include <algorithm>
#include <cstring>

#include "ordwen/Ordwen.h"

namespace {

// Any non-zero handle marks a successful open; the opens return 0 for failure.
constexpr NX_HANDLE kFakeHandle = 0x5150;
// With erase flag 0 the erase stops here, so the last 4 KiB (0xF000..0xFFFF) keep their contents.
constexpr size_t kVendorInfoStart = 0xF000;
// While the reader runs flash code, Inquiry reports the four flash bytes at this offset as its
// revision.
constexpr size_t kRevisionAt = 0x10;

// Every fake acts on this one object, and its state carries over between runs until ResetReader
// replaces it.
CFakeReader g_reader;

void Restart(bool toRom) {
    g_reader.inRom = toRom;
    // Reloads the count of opens that must fail before the reader reappears. A value of -1 is
    // copied as is, and then FakeOpenStor never succeeds again. With the default of 1, the first
    // open after each restart fails and the second succeeds.
    g_reader.opensStillFailing = g_reader.opensFailingAfterRestart;
    ++g_reader.restarts;
}

// The storage-class open: the one a restarted reader is absent from.
NX_HANDLE NXAPI FakeOpenStor(int32_t* index) {
    ++g_reader.openCalls;
    g_reader.calls.push_back("OpenStor");
    // Only index 0 is ever present, and a reader that can be reached only through the disk open is
    // absent here.
    if (*index != 0 || !g_reader.attached || g_reader.onlyDiskOpen) return 0;
    // A negative count fails forever and is never decremented.
    if (g_reader.opensStillFailing < 0) return 0;
    if (g_reader.opensStillFailing > 0) {
        --g_reader.opensStillFailing;
        return 0;
    }
    return kFakeHandle;
}
NX_HANDLE NXAPI FakeOpenDisk(int32_t* index) {
    ++g_reader.openCalls;
    g_reader.calls.push_back("OpenDisk");
    // Succeeds only for a disk-only reader, so at most one of the two opens can find the reader.
    // Restarts do not affect this open.
    return g_reader.onlyDiskOpen && *index == 0 && g_reader.attached ? kFakeHandle : 0;
}
int32_t NXAPI FakeClose(NX_HANDLE) {
    ++g_reader.closeCalls;
    g_reader.calls.push_back("Close");
    return 1;
}
int32_t NXAPI FakeReadStatus(NX_HANDLE, uint8_t* buffer, uint32_t length) {
    g_reader.calls.push_back("ReadStatus");
    // Every byte except 14 repeats otherStatusBits. Byte 14 keeps those bits but forces bit 0 to
    // the SCSI-download flag, so the tool's answer must depend on bit 0 alone. With
    // loseScsiDownInRom the flag is cleared only while the reader is in ROM.
    std::memset(buffer, g_reader.otherStatusBits, length);
    bool down = g_reader.scsiDown && !(g_reader.inRom && g_reader.loseScsiDownInRom);
    buffer[14] = static_cast<uint8_t>((g_reader.otherStatusBits & 0xFE) | (down ? 1 : 0));
    return 1;
}
int32_t NXAPI FakeInquiry(NX_HANDLE, uint8_t* buffer, uint32_t length) {
    g_reader.calls.push_back("Inquiry");
    std::memset(buffer, 0, length);
    if (g_reader.inRom) {
        std::memcpy(buffer + 32, "ROM ", 4);
    } else {
        std::memcpy(buffer + 32, g_reader.flash.data() + kRevisionAt, 4);
    }
    // The buffer is filled even when inquiryResult reports failure, so a test can make this call
    // fail on its own.
    return g_reader.inquiryResult;
}
int32_t NXAPI FakeResetRom(NX_HANDLE, uint8_t*, uint32_t) {
    g_reader.calls.push_back("ResetRom");
    // A failing reset does not restart the reader, which stays where it was.
    if (g_reader.resetRomFails) return 0;
    Restart(true);
    return 1;
}
int32_t NXAPI FakeRst2FlashCode(NX_HANDLE, uint32_t flag) {
    // The flag is part of the logged name, so tests count "Rst2FlashCode0" and "Rst2FlashCode1"
    // separately.
    g_reader.calls.push_back("Rst2FlashCode" + std::to_string(flag));
    if (g_reader.resetFlashFails) return 0;
    Restart(false);
    return 1;
}
void EraseAll(uint32_t flag) {
    // Flag 0 erases 0x0000..0xEFFF (61440 bytes); any other flag erases the whole 65536-byte
    // flash.
    const size_t end = flag == 0 ? kVendorInfoStart : g_reader.flash.size();
    std::fill(g_reader.flash.begin(), g_reader.flash.begin() + end, 0xFF);
}
int32_t NXAPI FakeEraseFlash(NX_HANDLE, uint32_t flag) {
    g_reader.calls.push_back("EraseFlash");
    // The flag is recorded before the mode check, so refused erases still appear in eraseFlags.
    g_reader.eraseFlags.push_back(flag);
    if (!g_reader.inRom || g_reader.eraseFails) return 0;
    EraseAll(flag);
    return 1;
}
int32_t NXAPI FakeWriteFlash(NX_HANDLE, uint32_t address, uint32_t count, uint8_t* data, uint32_t) {
    // Offset and length are recorded before any failure, so writeOffsets counts every attempt,
    // failed ones included.
    g_reader.writeOffsets.push_back(address);
    g_reader.writeLengths.push_back(count);
    if (!g_reader.inRom) return 0;
    if (g_reader.writesFailing > 0) {
        --g_reader.writesFailing;
        return 0;
    }
    // Programming only clears bits, and the 0xFFFF mask wraps writes past 64 KiB back to the
    // start.
    for (uint32_t i = 0; i < count; ++i) g_reader.flash[(address + i) & 0xFFFF] &= data[i];
    return 1;
}
int32_t NXAPI FakeReadFlash(NX_HANDLE, uint32_t address, uint32_t count, uint8_t* data, uint32_t) {
    if (!g_reader.inRom) return 0;
    for (uint32_t i = 0; i < count; ++i) data[i] = g_reader.flash[(address + i) & 0xFFFF];
    // The data is copied whatever readFlashResult says, so a test can report failure while
    // returning data.
    return g_reader.readFlashResult;
}
int32_t NXAPI FakeReadMem(NX_HANDLE, uint32_t address, uint32_t, uint8_t* buffer, uint32_t) {
    g_reader.calls.push_back("ReadMem");
    // Only address 0xFE3A is backed by the fake's watchdog byte; every other address reads as 0.
    buffer[0] = address == 0xFE3A ? g_reader.watchdog : 0;
    return 1;
}
int32_t NXAPI FakeWriteMem(NX_HANDLE, uint32_t address, uint32_t, uint8_t* buffer, uint32_t) {
    g_reader.calls.push_back("WriteMem");
    if (address == 0xFE3A) g_reader.watchdog = buffer[0];
    return 1;
}
int32_t NXAPI FakeDmGetPid(NX_HANDLE, uint8_t* buffer) {
    g_reader.calls.push_back("DmGetPID");
    // Four bytes are copied: the 16-bit ID widened to 32 bits. Out of ROM the reader reports the
    // flash-code ID.
    const uint32_t value = g_reader.inRom ? g_reader.pidInRom : g_reader.pidInFlash;
    std::memcpy(buffer, &value, sizeof value);
    return g_reader.pidResult;
}
int32_t NXAPI FakeDmEraseFlash(NX_HANDLE) {
    g_reader.calls.push_back("DmEraseFlash");
    if (!g_reader.inRom || g_reader.eraseFails) return 0;
    // This erase takes no flag and always clears the whole flash.
    EraseAll(1);
    return 1;
}
int32_t NXAPI FakeDmWrite(NX_HANDLE, uint8_t* frame, uint32_t length) {
    // Byte 0 of a frame is its sequence number and the remaining length-1 bytes are data, so a
    // 4097-byte frame carries 4096 bytes. Sequence 0 restarts at offset 0; after 256 frames of
    // 4096 bytes the masked offset is 0 anyway, so a sequence that wraps to 0 lands where the mask
    // would put it.
    if (frame[0] == 0) g_reader.dmWriteOffset = 0;
    g_reader.dmWriteFrames.push_back(length);
    g_reader.dmWriteSequence.push_back(frame[0]);
    if (!g_reader.inRom) return 0;
    for (uint32_t i = 1; i < length; ++i) g_reader.flash[(g_reader.dmWriteOffset++) & 0xFFFF] &= frame[i];
    return 1;
}
// Shares dmWriteOffset with the write pass, and the verify pass restarts at 0 on its own
// sequence-0 frame. It works in either mode and fails on the first byte that differs.
int32_t NXAPI FakeDmVerify(NX_HANDLE, uint8_t* frame, uint32_t length) {
    if (frame[0] == 0) g_reader.dmWriteOffset = 0;
    g_reader.dmVerifyFrames.push_back(length);
    g_reader.dmVerifySequence.push_back(frame[0]);
    // Scripted failures reject whole frames before any byte is compared.
    if (g_reader.verifiesFailing > 0) {
        --g_reader.verifiesFailing;
        return 0;
    }
    for (uint32_t i = 1; i < length; ++i) {
        if (g_reader.flash[(g_reader.dmWriteOffset++) & 0xFFFF] != frame[i]) return 0;
    }
    return 1;
}
int32_t NXAPI FakeDmResetFlash(NX_HANDLE) {
    g_reader.calls.push_back("DmResetFlash");
    // A failed restart into flash code leaves the reader in ROM.
    if (g_reader.dmResetFlashFails) return 0;
    Restart(false);
    return 1;
}
int32_t NXAPI FakeDmResetRom(NX_HANDLE) {
    g_reader.calls.push_back("DmResetRom");
    // This reset has no failure switch and always restarts the reader into ROM.
    Restart(true);
    return 1;
}
// Backs exports the tool binds but the flows never call. Any call would report failure.
int32_t NXAPI FakeNeverCalled() { return 0; }

}  // namespace

int CFakeReader::Count(const std::string& call) const {
    // Counts exact names in calls only. Flash reads and writes and DM frames are never added
    // there, so they have to be checked through their own vectors.
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

CFakeReader& Reader() { return g_reader; }
// Only the reader is reset; an export table a test has already taken keeps any entries it
// replaced.
void ResetReader() { g_reader = CFakeReader(); }

std::map<std::string, void*> FakeExportTable() {
    // Converts each function pointer to void*, the form the fake module port hands out as resolved
    // exports.
    auto fn = [](auto f) { return reinterpret_cast<void*>(f); };
    // A new map is built on every call, so a test can erase or replace entries in its own copy
    // without touching others.
    std::map<std::string, void*> table = {
        {"NxOpenVelUsbDisk", fn(&FakeOpenDisk)},
        {"NxOpenVelUsbStor", fn(&FakeOpenStor)},
        {"NxClose", fn(&FakeClose)},
        {"NxReadStatus", fn(&FakeReadStatus)},
        {"NxInquiry", fn(&FakeInquiry)},
        {"NxResetRom", fn(&FakeResetRom)},
        {"NxWriteFlash", fn(&FakeWriteFlash)},
        {"NxReadFlash", fn(&FakeReadFlash)},
        {"NxEraseFlash", fn(&FakeEraseFlash)},
        {"NxRst2FlashCode", fn(&FakeRst2FlashCode)},
        {"NxReadMem", fn(&FakeReadMem)},
        {"NxWriteMem", fn(&FakeWriteMem)},
        {"NxDmGetPID", fn(&FakeDmGetPid)},
        {"NxDmEraseFlash", fn(&FakeDmEraseFlash)},
        {"NxDmWriteFlashWithRetry", fn(&FakeDmWrite)},
        {"NxDmVerifyFlashWithRetry", fn(&FakeDmVerify)},
        {"NxDmResetFlash", fn(&FakeDmResetFlash)},
        {"NxDmResetRom", fn(&FakeDmResetRom)},
    };
    // These names only need to resolve: 18 working exports plus these 15 make the 33 the tool
    // binds.
    for (const char* unused : {"NxSwReset", "NxGetLunDrive", "NxDmWriteFlash", "NxDmVerifyFlash", "NxSleInit",
                               "NxSleUninit", "NxSleGetCardType", "NxSle4442Read", "NxSle4442Write",
                               "NxSle4442VerifyPSC", "NxSle4442ChangePSC", "NxSle4428Read", "NxSle4428Write",
                               "NxSle4428VerifyPSC", "NxSle4428ChangePSC"}) {
        table[unused] = fn(&FakeNeverCalled);
    }
    return table;
}
