// One emulated card-reader controller: its identity and attachment, flash code
// or ROM code, restarts, faults on demand, and the command sets it answers
// (SCSI and vendor blocks, the device-mode control codes, the smart-card
// control code). The emulated world owns the readers and persists them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "CEmuFlash.h"
#include "CEmuMemory.h"
#include "CEmuMemoryCard.h"
#include "CEmuSmartCardSlot.h"
#include "DeviceTypes.h"
#include "EmuScsiAnswer.h"

namespace ordwen {
namespace emu {

enum class Route { Scsi, Dm };
enum class Attach { Stor, Disk, PcieDisk, PcieStor, SmartCard };
enum class Mode { Flash, Rom };

const char* RouteName(Route route);
const char* AttachName(Attach attach);
const char* ModeName(Mode mode);
bool ParseRoute(const std::string& text, Route& route);
bool ParseAttach(const std::string& text, Attach& attach);
bool ParseMode(const std::string& text, Mode& mode);

// Faults set from the command line; they stay until cleared or used up.
struct ReaderFaults {
    bool neverReturn = false;
    int returnAfter = kDefaultReturnAfter;  // enumerations of its class a restarted reader stays away
    uint32_t failWriteIn = 0;       // the k-th flash write from now fails (0: none)
    bool failWriteAlways = false;
    bool failErase = false;
    bool failReset = false;
    uint32_t senseCount = 0;        // pass-through requests that end with sense data
    uint32_t shortCount = 0;        // data-in transfers that move fewer bytes than asked
    int32_t productId = -1;         // reported instead of the real one (-1: none)
    bool needDriver = false;        // in ROM code, present only once the driver is installed
    bool unopenable = false;
    bool noDetail = false;          // its interfaces' details cannot be read

    std::string Describe() const;   // "none" or a comma list
};

class CEmuReader {
public:
    CEmuReader(int index, Route route, Attach attach, const std::string& revision);

    int Index() const { return index_; }
    Route GetRoute() const { return route_; }
    Attach GetAttach() const { return attach_; }
    Mode GetMode() const { return mode_; }
    const std::string& Serial() const { return serial_; }
    uint32_t Generation() const { return generation_; }
    // Letters of the volumes on the reader's disk, in volume order ("" for none).
    const std::string& DriveLetters() const { return driveLetters_; }
    void AddDriveLetter(char letter) { if (letter) driveLetters_ += letter; }
    bool FixedVolumes() const { return fixedVolumes_; }
    void SetFixedVolumes(bool fixed) { fixedVolumes_ = fixed; }

    // How the reader shows itself in its present mode: a dm-route reader in
    // ROM code is a device of the vendor's USB storage driver.
    Attach EffectiveAttach() const;
    Guid PrimaryClass() const;
    bool OnUsb() const;
    bool HasVolume() const;
    uint16_t ProductId() const;
    std::string InquiryRevision() const;

    // A restarted reader stays away for a number of enumerations of its class,
    // for ever with never-return, and in ROM code with need-driver until the
    // download-mode driver is installed.
    bool Present(bool driverInstalled) const;
    // Called for an enumeration of the reader's class; true when it changed state.
    bool CountEnumeration();

    ReaderFaults& Faults() { return faults_; }
    // Clears every fault; a reader kept away for ever comes back.
    void ClearFaults();
    const ReaderFaults& Faults() const { return faults_; }
    CEmuFlash& Flash() { return flash_; }
    const CEmuFlash& Flash() const { return flash_; }
    CEmuMemory& Memory() { return memory_; }
    CEmuMemoryCard& Card() { return card_; }
    const CEmuMemoryCard& Card() const { return card_; }

    // A pass-through command block. data holds the data-out bytes, or receives
    // up to length data-in bytes.
    ScsiOutcome ExecuteCdb(const uint8_t* cdb, uint8_t lun, bool dataIn, uint8_t* data, uint32_t length);
    // A device-mode control code (and the LUN/drive query). False: the driver
    // fails the request.
    bool DeviceModeControl(uint32_t code, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                           uint32_t outputLength, uint32_t& returned);
    // The smart-card control code.
    bool SmartCardControl(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t outputLength,
                          uint32_t& returned);

    // Change tracking for the world's saves.
    bool FlashDirty() const { return flashDirty_; }
    bool MediumDirty() const { return mediumDirty_; }
    void ClearDirty() { flashDirty_ = mediumDirty_ = false; }

    // State-file form (one line of key=value tokens) and the medium's blocks.
    std::string SerializeLine() const;
    static bool ParseLine(const std::string& line, std::unique_ptr<CEmuReader>& reader, std::string& error);
    const std::map<uint32_t, std::array<uint8_t, kMediumBlockSize>>& Medium() const { return medium_; }
    std::map<uint32_t, std::array<uint8_t, kMediumBlockSize>>& MutableMedium() { return medium_; }

private:
    void Restart(Mode mode);
    bool ConsumeWriteFault();
    static bool IsMutating(const uint8_t* cdb);
    ScsiOutcome Dispatch(const uint8_t* cdb, uint8_t lun, bool dataIn, uint8_t* data, uint32_t length);
    ScsiOutcome VendorCommand(const uint8_t* cdb, uint8_t lun, bool dataIn, uint8_t* data, uint32_t length);
    ScsiOutcome GroupCommand(const uint8_t* cdb, uint8_t lun, bool dataIn, uint8_t* data, uint32_t length);
    ScsiOutcome CardCommand(const uint8_t* cdb, bool dataIn, uint8_t* data, uint32_t length);
    ScsiOutcome MediumCommand(const uint8_t* cdb, uint8_t lun, bool dataIn, uint8_t* data, uint32_t length);
    bool DmFrame(bool verify, const uint8_t* input, uint32_t inputLength);
    void ResetDmCursors();

    int index_;
    Route route_;
    Attach attach_;
    Mode mode_ = Mode::Flash;
    std::string serial_;
    uint32_t generation_ = 0;
    static constexpr int kAbsentForever = -1;
    int absentRemaining_ = 0;  // enumerations to stay away, or kAbsentForever
    std::string driveLetters_;
    bool fixedVolumes_ = false;
    ReaderFaults faults_;
    CEmuFlash flash_;
    CEmuMemory memory_;
    CEmuMemoryCard card_;
    CEmuSmartCardSlot smartCard_;
    std::map<uint32_t, std::array<uint8_t, kMediumBlockSize>> medium_;
    std::map<uint8_t, uint32_t> pcieRegisters_;
    std::map<uint8_t, uint8_t> clockRegisters_;
    uint8_t overCurrent_ = 0;
    std::array<uint8_t, 5> blink_{};
    // Device-mode frame cursors: the next sequence number and flash offset of
    // the write pass and of the verify pass.
    uint8_t dmWriteSeq_ = 0;
    uint32_t dmWriteOffset_ = 0;
    uint8_t dmVerifySeq_ = 0;
    uint32_t dmVerifyOffset_ = 0;
    bool flashDirty_ = false;
    bool mediumDirty_ = false;
};

}  // namespace emu
}  // namespace ordwen
