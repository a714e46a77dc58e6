/*
 * Serves as the SCSI target behind the Bulk-Only Transport for one emulated reader, chosen by
 * index_ from world_. Intent sizes each command's data phase. Execute answers REQUEST SENSE from
 * the sense kept from the last failed command and hands everything else to Answer. It also appends
 * a trace record for every command. Answer handles the commands a host disk driver sends on its
 * own and passes the rest to the reader, saving world_ when the reader's state changes. It also
 * sets restart_ when the reader's generation moves, which TakeRestart reports once.
 */
#include "CGadgetScsiTarget.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CEmuTrace.h"
#include "EmuBytes.h"

namespace ordwen {
namespace emu {

namespace {
// Commands a host's disk driver sends on its own, beside the reader's set.
constexpr uint8_t kOpRequestSense = 0x03;
constexpr uint8_t kOpModeSense6 = 0x1A;
constexpr uint8_t kOpStartStopUnit = 0x1B;
constexpr uint8_t kOpPreventAllowRemoval = 0x1E;
constexpr uint8_t kOpSynchronizeCache10 = 0x35;
constexpr uint8_t kOpModeSense10 = 0x5A;

constexpr uint32_t kInquiryEvpdByte = 1;
constexpr uint8_t kInquiryEvpdBit = 0x01;
constexpr uint32_t kInquiryPageByte = 2;
constexpr uint32_t kAllocation16Field = 3;  // INQUIRY
constexpr uint32_t kAllocation8Field = 4;   // REQUEST SENSE, MODE SENSE(6)
constexpr uint32_t kModeSense10AllocationField = 7;
constexpr uint32_t kBlockCountField = 7;    // READ(10), WRITE(10)
constexpr uint32_t kModeHeader6Length = 4;
constexpr uint32_t kModeHeader10Length = 8;

constexpr uint8_t kSenseResponseCurrent = 0x70;
constexpr uint32_t kSenseKeyByte = 2;
constexpr uint32_t kSenseAdditionalLengthByte = 7;
constexpr uint32_t kSenseAscByte = 12;
constexpr uint32_t kSenseAscqByte = 13;

ScsiOutcome NoSense() { return ScsiOutcome(); }
}  // namespace

// Data-in lengths are the smaller of the host's allocation length and the size of the answer, so
// an INQUIRY with allocation 0x0100 plans min(256, kInquiryLength) bytes. READ(10) and WRITE(10)
// plan the 16-bit block count at byte 7 times kMediumBlockSize. Any opcode not listed plans no
// data.
BotIntent CGadgetScsiTarget::Intent(const uint8_t* cdb, uint32_t, BotDirection hostDirection, uint32_t hostLength) {
    auto in = [](uint32_t length) { return BotIntent{BotDirection::In, length}; };
    switch (cdb[0]) {
    case kOpTestUnitReady:
    case kOpStartStopUnit:
    case kOpPreventAllowRemoval:
    case kOpSynchronizeCache10:
        // These commands move no data; if the host still expects some, the transport stalls that
        // pipe and reports the whole length as residue.
        return BotIntent{};
    case kOpRequestSense:
        return in(std::min<uint32_t>(cdb[kAllocation8Field], kFixedSenseLength));
    case kOpInquiry:
        return in(std::min<uint32_t>(Be16(cdb + kAllocation16Field), kInquiryLength));
    case kOpModeSense6:
        return in(std::min<uint32_t>(cdb[kAllocation8Field], kModeHeader6Length));
    case kOpModeSense10:
        return in(std::min<uint32_t>(Be16(cdb + kModeSense10AllocationField), kModeHeader10Length));
    case kOpReadCapacity10:
        return in(kCapacityLength);
    case kOpRead10:
        return in(Be16(cdb + kBlockCountField) * kMediumBlockSize);
    case kOpWrite10:
        return BotIntent{BotDirection::Out, Be16(cdb + kBlockCountField) * kMediumBlockSize};
    case kOpVendor:
        // The vendor blocks leave the data phase to the caller, as the
        // pass-through request sets it.
        return BotIntent{hostDirection, std::min(hostLength, kMaxTransferBytes)};
    default:
        return BotIntent{};
    }
}

// The world is reloaded only when it is stale, and the load's error text is dropped. A reader
// missing at index_ comes back null, which Answer turns into NOT READY with medium not present.
CEmuReader* CGadgetScsiTarget::Reader() {
    if (world_.IsStale()) {
        std::string error;
        world_.Load(error);
    }
    return world_.Reader(index_);
}

bool CGadgetScsiTarget::Persist(std::string& error) { return world_.Save(error); }

// Read-and-clear, so each generation change seen in Answer is reported once.
bool CGadgetScsiTarget::TakeRestart() {
    const bool restart = restart_;
    restart_ = false;
    return restart;
}

// Returns false when there is no reader. When CountEnumeration reports a change, the world is
// saved, and a failed save is only printed. The result is the reader's presence, given whether the
// driver is installed.
bool CGadgetScsiTarget::ReturnStep() {
    CEmuReader* reader = Reader();
    if (reader == nullptr) return false;
    if (reader->CountEnumeration()) {
        std::string error;
        if (!world_.Save(error)) std::fprintf(stderr, "ordwen-emu gadget: %s\n", error.c_str());
    }
    return reader->Present(world_.DriverInstalled());
}

BotCommandResult CGadgetScsiTarget::Execute(const uint8_t* cdbIn, uint32_t cdbLength, uint8_t lun,
                                            BotDirection direction, uint8_t* data, uint32_t length) {
    // The block is copied into a zero-padded buffer of kCdbLength bytes, so Answer and the trace
    // can read fixed offsets even from a short block; a longer block is cut to kCdbLength.
    uint8_t cdb[kCdbLength] = {};
    std::memcpy(cdb, cdbIn, std::min(cdbLength, kCdbLength));
    const bool dataIn = direction == BotDirection::In;
    // A phase without data still hands the answers a real buffer.
    uint8_t none = 0;
    if (data == nullptr) {
        data = &none;
        length = 0;
    }
    ScsiOutcome outcome;
    // REQUEST SENSE skips the clearing below, so it sees the sense of the command just before it;
    // every other command first clears the kept sense.
    if (cdb[0] == kOpRequestSense) {
        outcome = RequestSense(data, length);
    } else {
        lastSense_ = NoSense();
        outcome = Answer(cdb, lun, dataIn, data, length);
        if (outcome.checkCondition) lastSense_ = outcome;
    }

    TraceRecord trace;
    trace.device = index_;
    trace.form = "usb";
    trace.hasCdb = true;
    std::memcpy(trace.cdb.data(), cdb, kCdbLength);
    trace.direction = direction == BotDirection::None ? "-" : (dataIn ? "in" : "out");
    trace.length = length;
    trace.lun = lun;
    trace.ok = !outcome.checkCondition;
    // The longest text, "status=0x02 sense=XX/XX/XX ", is 27 characters plus the terminator.
    char extra[48];
    if (outcome.checkCondition)
        std::snprintf(extra, sizeof extra, "status=0x02 sense=%02X/%02X/%02X ", outcome.senseKey, outcome.asc,
                      outcome.ascq);
    else
        extra[0] = '\0';
    trace.extra = std::string(extra) + "xfer=" + std::to_string(outcome.transferred);
    AppendTrace(world_.TracePath(), trace);

    BotCommandResult result;
    result.good = !outcome.checkCondition;
    // The count is clipped to the data phase, so a reader claiming more than length bytes cannot
    // push the transport past the buffer.
    result.transferred = std::min(outcome.transferred, length);
    return result;
}

ScsiOutcome CGadgetScsiTarget::Answer(const uint8_t* cdb, uint8_t lun, bool dataIn, uint8_t* data, uint32_t length) {
    CEmuReader* reader = Reader();
    // This check comes before the logical unit check, so a missing reader answers NOT READY for
    // any lun.
    if (reader == nullptr) return ScsiCheck(kSenseNotReady, kAscMediumNotPresent);
    // The transport offers one logical unit.
    if (lun != 0) return ScsiCheck(kSenseIllegalRequest, kAscLunNotSupported);
    switch (cdb[0]) {
    case kOpStartStopUnit:
    case kOpPreventAllowRemoval:
    case kOpSynchronizeCache10:
        return ScsiGood();
    case kOpModeSense6:
    case kOpModeSense10:
        return ModeSense(cdb, data, length);
    case kOpInquiry:
        // No vital product data pages.
        if ((cdb[kInquiryEvpdByte] & kInquiryEvpdBit) || cdb[kInquiryPageByte] != 0)
            return ScsiCheck(kSenseIllegalRequest, kAscInvalidFieldInCdb);
        break;
    default:
        break;
    }
    // The serialized line and the generation are captured before the command runs, so changes it
    // makes can be detected after it.
    const std::string before = reader->SerializeLine();
    const uint32_t generation = reader->Generation();
    const ScsiOutcome outcome = reader->ExecuteCdb(cdb, lun, dataIn, data, length);
    if (reader->Generation() != generation) restart_ = true;
    // A change to flash, medium or serialized state triggers a save; a failed save is printed, and
    // the command's outcome is returned unchanged.
    if (reader->FlashDirty() || reader->MediumDirty() || reader->SerializeLine() != before) {
        std::string error;
        if (!world_.Save(error)) std::fprintf(stderr, "ordwen-emu gadget: %s\n", error.c_str());
    }
    return outcome;
}

ScsiOutcome CGadgetScsiTarget::RequestSense(uint8_t* data, uint32_t length) {
    uint8_t sense[kFixedSenseLength] = {};
    sense[0] = kSenseResponseCurrent;
    sense[kSenseKeyByte] = lastSense_.senseKey;
    // The additional length counts the bytes after byte 7, so it is kFixedSenseLength minus 8.
    sense[kSenseAdditionalLengthByte] = kFixedSenseLength - (kSenseAdditionalLengthByte + 1);
    sense[kSenseAscByte] = lastSense_.asc;
    sense[kSenseAscqByte] = lastSense_.ascq;
    // The sense is handed out once; a second REQUEST SENSE reports no sense.
    lastSense_ = NoSense();
    return ScsiDataIn(sense, kFixedSenseLength, data, length);
}

// A header only: no block descriptors and no pages, medium not write-protected.
ScsiOutcome CGadgetScsiTarget::ModeSense(const uint8_t* cdb, uint8_t* data, uint32_t length) {
    // For MODE SENSE(6) the answer is 03 00 00 00; for MODE SENSE(10) it is eight bytes with the
    // 16-bit length at bytes 0 and 1 equal to 6, so only byte 1 is set.
    uint8_t header[kModeHeader10Length] = {};
    const bool six = cdb[0] == kOpModeSense6;
    const uint32_t size = six ? kModeHeader6Length : kModeHeader10Length;
    // The mode data length counts the bytes after itself.
    if (six) header[0] = static_cast<uint8_t>(size - 1);
    else header[1] = static_cast<uint8_t>(size - 2);
    return ScsiDataIn(header, size, data, length);
}

}  // namespace emu
}  // namespace ordwen
