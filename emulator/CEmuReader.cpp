/*
 * Ties one emulated reader's parts together. Route, attach and mode decide how the reader appears
 * to the host through EffectiveAttach, PrimaryClass, OnUsb and ProductId. DeviceModeControl and
 * SmartCardControl are the two request paths: the first drives flash download through DmFrame and
 * Restart, and the second hands requests to the smart-card logic along with the card in the slot.
 * The ReaderFaults settings are used up by Present, CountEnumeration and ConsumeWriteFault.
 * Restart re-arms the absence count and brings memory, card and smart-card state back to power-up.
 */
#include "CEmuReader.h"

#include <cstdio>
#include <cstring>

#include "EmuText.h"

namespace ordwen {
namespace emu {

namespace {
constexpr uint32_t kDmFrameHeader = 1;  // the sequence byte
constexpr uint32_t kProductIdBytes = 2;
constexpr int kByteBits = 8;
constexpr uint8_t kByteMask = 0xFF;
}  // namespace

// Any route other than Scsi is named "dm", and any mode other than Flash is named "rom".
const char* RouteName(Route route) { return route == Route::Scsi ? "scsi" : "dm"; }
const char* ModeName(Mode mode) { return mode == Mode::Flash ? "flash" : "rom"; }
const char* AttachName(Attach attach) {
    switch (attach) {
    case Attach::Stor: return "stor";
    case Attach::Disk: return "disk";
    case Attach::PcieDisk: return "pcie-disk";
    case Attach::PcieStor: return "pcie-stor";
    default: return "sc";
    }
}

bool ParseRoute(const std::string& text, Route& route) {
    if (text == "scsi") route = Route::Scsi;
    else if (text == "dm") route = Route::Dm;
    else return false;
    return true;
}

bool ParseMode(const std::string& text, Mode& mode) {
    if (text == "flash") mode = Mode::Flash;
    else if (text == "rom") mode = Mode::Rom;
    else return false;
    return true;
}

bool ParseAttach(const std::string& text, Attach& attach) {
    // Compares against AttachName, so parsing accepts exactly the names that AttachName produces.
    for (Attach a : {Attach::Stor, Attach::Disk, Attach::PcieDisk, Attach::PcieStor, Attach::SmartCard})
        if (text == AttachName(a)) {
            attach = a;
            return true;
        }
    return false;
}

std::string ReaderFaults::Describe() const {
    std::string out;
    // Joins items with commas: failWriteIn 3 and failErase give "fail-write:3,fail-erase", and
    // nothing set gives "none".
    auto add = [&out](const std::string& item) { out += (out.empty() ? "" : ",") + item; };
    if (neverReturn) add("never-return");
    if (returnAfter != kDefaultReturnAfter) add("return-after:" + std::to_string(returnAfter));
    if (failWriteIn) add("fail-write:" + std::to_string(failWriteIn));
    if (failWriteAlways) add("fail-write-always");
    if (failErase) add("fail-erase");
    if (failReset) add("fail-reset");
    if (senseCount) add("sense:" + std::to_string(senseCount));
    if (shortCount) add("short:" + std::to_string(shortCount));
    // A negative productId means no override.
    if (productId >= 0) add("pid:0x" + HexWord(static_cast<uint16_t>(productId)));
    if (needDriver) add("need-driver");
    if (unopenable) add("unopenable");
    if (noDetail) add("no-detail");
    return out.empty() ? "none" : out;
}

CEmuReader::CEmuReader(int index, Route route, Attach attach, const std::string& revision)
    : index_(index), route_(route), attach_(attach) {
    char serial[16];
    // Index 2 gives serial "BRM00000002", which Format writes into the vendor area.
    std::snprintf(serial, sizeof serial, "BRM%08d", index);
    serial_ = serial;
    flash_.Format(revision, serial_);
}

Attach CEmuReader::EffectiveAttach() const {
    // A DM-route reader in ROM mode always shows as USB storage, whatever its attachment. A PCIe
    // disk in download mode therefore counts as on USB, with no volume.
    return (route_ == Route::Dm && mode_ == Mode::Rom) ? Attach::Stor : attach_;
}

Guid CEmuReader::PrimaryClass() const {
    switch (EffectiveAttach()) {
    case Attach::Stor: return kGuidVelUsbStorClass;
    case Attach::PcieStor: return kGuidVelPcieStorClass;
    case Attach::SmartCard: return kGuidVelSmartCardClass;
    default: return kGuidDevInterfaceDisk;
    }
}

bool CEmuReader::OnUsb() const {
    const Attach a = EffectiveAttach();
    return a == Attach::Stor || a == Attach::Disk || a == Attach::SmartCard;
}

bool CEmuReader::HasVolume() const {
    const Attach a = EffectiveAttach();
    return a == Attach::Disk || a == Attach::PcieDisk;
}

uint16_t CEmuReader::ProductId() const {
    // An overridden product ID wins in both modes.
    if (faults_.productId >= 0) return static_cast<uint16_t>(faults_.productId);
    return mode_ == Mode::Rom ? kDownloadModeProductId : kFlashCodeProductId;
}

std::string CEmuReader::InquiryRevision() const {
    return mode_ == Mode::Rom ? std::string(kRomRevision) : flash_.Revision();
}

bool CEmuReader::Present(bool driverInstalled) const {
    if (absentRemaining_ != 0) return false;
    // With need-driver set, a reader in ROM mode stays hidden until the driver is installed.
    if (faults_.needDriver && mode_ == Mode::Rom && !driverInstalled) return false;
    return true;
}

bool CEmuReader::CountEnumeration() {
    // Each call lowers a positive count by one. With returnAfter 2, two calls bring it to 0, after
    // which Present can succeed.
    if (absentRemaining_ <= 0) return false;
    --absentRemaining_;
    return true;
}

void CEmuReader::Restart(Mode mode) {
    mode_ = mode;
    ++generation_;
    // Every restart re-arms the absence from the current settings; never-return sets it to
    // kAbsentForever.
    absentRemaining_ = faults_.neverReturn ? kAbsentForever : faults_.returnAfter;
    memory_.PowerUp();
    card_.PowerOff();
    smartCard_.PowerUp();
    ResetDmCursors();
}

void CEmuReader::ClearFaults() {
    faults_ = ReaderFaults();
    // Clearing ends an endless absence at once, but a finite count keeps running.
    if (absentRemaining_ == kAbsentForever) absentRemaining_ = 0;
}

// A restart or an erase begins both frame passes afresh.
void CEmuReader::ResetDmCursors() {
    dmWriteSeq_ = dmVerifySeq_ = 0;
    dmWriteOffset_ = dmVerifyOffset_ = 0;
}

bool CEmuReader::ConsumeWriteFault() {
    if (faults_.failWriteAlways) return true;
    if (faults_.failWriteIn == 0) return false;
    // failWriteIn n makes only the n-th write fail. With 2, the first write passes, the second
    // fails and later ones pass.
    return --faults_.failWriteIn == 0;
}

// A frame is a sequence byte and up to 4096 bytes. Sequence 0 starts a pass at
// flash offset 0; every other frame must carry the next number of its pass and
// continues where the previous frame ended.
bool CEmuReader::DmFrame(bool verify, const uint8_t* input, uint32_t inputLength) {
    // A frame needs the sequence byte plus at least one data byte.
    if (input == nullptr || inputLength <= kDmFrameHeader || inputLength - kDmFrameHeader > kDmFrameMaxData)
        return false;
    uint8_t& nextSeq = verify ? dmVerifySeq_ : dmWriteSeq_;
    uint32_t& offset = verify ? dmVerifyOffset_ : dmWriteOffset_;
    const uint8_t seq = input[0];
    uint32_t at;
    // Sequence 0 restarts the pass at offset 0, even in the middle of a pass. Any other unexpected
    // number is rejected without moving the cursor.
    if (seq == 0) at = 0;
    else if (seq == nextSeq) at = offset;
    else return false;
    const uint8_t* data = input + kDmFrameHeader;
    const uint32_t count = inputLength - kDmFrameHeader;
    if (verify) {
        if (!flash_.Equals(at, data, count)) return false;
    } else {
        // The range is checked before the fault counter is touched, so an out-of-range frame does
        // not use up a planned failure. A failed frame leaves the cursor where it was, so the same
        // sequence number can be sent again.
        if (at + count > kFlashSize || ConsumeWriteFault()) return false;
        // Program ANDs into the flash, so writing without an erase first leaves data that the
        // verify pass then rejects.
        flash_.Program(at, data, count);
        flashDirty_ = true;
    }
    nextSeq = static_cast<uint8_t>(seq + 1);
    // Two 4096-byte frames with sequence 0 and 1 leave the next expected sequence at 2 and the
    // offset at 8192.
    offset = at + count;
    return true;
}

bool CEmuReader::DeviceModeControl(uint32_t code, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                   uint32_t outputLength, uint32_t& returned) {
    returned = 0;
    // A smart-card reader answers none of these codes.
    if (EffectiveAttach() == Attach::SmartCard) return false;
    // Erase, write, verify and flash reset need the DM route in ROM mode; ROM reset needs only the
    // DM route.
    const bool dmReady = route_ == Route::Dm && mode_ == Mode::Rom;
    switch (code) {
    case kIoctlGetLunDrive: {
        if (output == nullptr || outputLength < kLunDriveLength) return false;
        // Byte 0: number of LUNs; then per LUN its drive letter or 0.
        std::memset(output, 0, kLunDriveLength);
        output[0] = kLunCount;
        output[1] = static_cast<uint8_t>(HasVolume() && !driveLetters_.empty() ? driveLetters_[0] : 0);
        returned = kLunDriveLength;
        return true;
    }
    case kIoctlDmGetPid: {
        if (output == nullptr || outputLength < kProductIdBytes) return false;
        const uint16_t pid = ProductId();
        // Little-endian: PID 0x1234 gives bytes 0x34, 0x12.
        output[0] = static_cast<uint8_t>(pid & kByteMask);
        output[1] = static_cast<uint8_t>(pid >> kByteBits);
        returned = kProductIdBytes;
        return true;
    }
    case kIoctlDmEraseFlash:
        if (!dmReady || faults_.failErase) return false;
        // Erases the whole flash, vendor area included, and restarts both frame passes.
        flash_.Erase(false);
        flashDirty_ = true;
        ResetDmCursors();
        return true;
    case kIoctlDmWriteFlash:
        return dmReady && DmFrame(false, input, inputLength);
    case kIoctlDmVerifyFlash:
        return dmReady && DmFrame(true, input, inputLength);
    case kIoctlDmResetFlash:
        if (!dmReady || faults_.failReset) return false;
        Restart(Mode::Flash);
        return true;
    case kIoctlDmResetRom:
        if (route_ != Route::Dm || faults_.failReset) return false;
        Restart(Mode::Rom);
        return true;
    default:
        return false;
    }
}

bool CEmuReader::SmartCardControl(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                  uint32_t outputLength, uint32_t& returned) {
    returned = 0;
    // Readers with other attachments get false with nothing returned.
    if (EffectiveAttach() != Attach::SmartCard) return false;
    return smartCard_.Execute(card_, input, inputLength, output, outputLength, returned);
}

}  // namespace emu
}  // namespace ordwen
