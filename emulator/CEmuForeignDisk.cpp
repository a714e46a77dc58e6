/*
 * Emulates another maker's disk from an index and three flags, without storing any data.
 * ExecuteCdb answers each command from constants, zero-filled buffers or fixed check conditions.
 * The flags only change the inquiry bits and whether one vendor status read is answered.
 * SerializeLine and ParseLine turn the flags, index and drive letter into one state-file line and
 * back, and ParseLine rejects any field it cannot read.
 */
#include "CEmuForeignDisk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "EmuText.h"

namespace ordwen {
namespace emu {

namespace {
constexpr uint8_t kRemovableBit = 0x80;
constexpr uint32_t kDiskBlocks = 0x00100000;
constexpr uint32_t kBlockSize = 512;
constexpr char kVendor[] = "GENERIC ";
constexpr char kProduct[] = "FLASH DISK      ";
constexpr char kRevision[] = "8.07";
}  // namespace

std::string CEmuForeignDisk::Serial() const {
    char serial[16];
    // Index 7 gives "FD00000007". The largest index ParseLine accepts, 0x7FFFFFFF, gives 12
    // characters, which fits the buffer.
    std::snprintf(serial, sizeof serial, "FD%08d", index_);
    return serial;
}

ScsiOutcome CEmuForeignDisk::ExecuteCdb(const uint8_t* cdb, bool dataIn, uint8_t* data, uint32_t length) const {
    switch (cdb[0]) {
    case kOpTestUnitReady:
        return ScsiGood(0);
    case kOpInquiry: {
        uint8_t inquiry[kInquiryLength];
        // A fixed disk reports byte 1 without the removable bit.
        const uint8_t removable = fixed_ ? 0 : kRemovableBit;
        FillInquiry(inquiry, vendorMarkers_ ? uint8_t(removable | kInquiryByte1) : removable,
                    vendorMarkers_ ? kInquiryByte5 : 0, kVendor, kProduct, kRevision);
        // The command's allocation length limits the answer, and the answer never exceeds the
        // inquiry built here.
        const uint32_t allocation = std::min<uint32_t>(cdb[kInquiryAllocationByte], kInquiryLength);
        return dataIn ? ScsiDataIn(inquiry, allocation, data, length) : ScsiGood(0);
    }
    case kOpReadCapacity10: {
        uint8_t capacity[kCapacityLength];
        // 0x100000 blocks of 512 bytes report a 512 MiB disk.
        FillCapacity(capacity, kDiskBlocks, kBlockSize);
        return dataIn ? ScsiDataIn(capacity, kCapacityLength, data, length) : ScsiGood(0);
    }
    case kOpRead10:
        // Any read returns zeros for the whole buffer and reports length as transferred, whatever
        // block the command names.
        if (dataIn) std::memset(data, 0, length);
        return ScsiGood(length);
    case kOpWrite10:
        return ScsiGood(length);  // accepted; the emulator keeps no contents for foreign disks
    case kOpVendor:
        // A disk that copies the marker bits still knows nothing of the other
        // vendor blocks; it answers the status read with an empty block.
        if (vendorMarkers_ && cdb[1] == kVendorReadStatus && dataIn) {
            const uint8_t status[kStatusLength] = {};
            return ScsiDataIn(status, kStatusLength, data, length);
        }
        return ScsiCheck(kSenseIllegalRequest, kAscInvalidOpcode);
    default:
        return ScsiCheck(kSenseIllegalRequest, kAscInvalidOpcode);
    }
}

// For example "disk index=3 fixed=0 markers=1 usb=1 letter=E"; when there is no drive letter the
// field is written as "-".
std::string CEmuForeignDisk::SerializeLine() const {
    return "disk index=" + std::to_string(index_) + " fixed=" + (fixed_ ? "1" : "0") +
           " markers=" + (vendorMarkers_ ? "1" : "0") + " usb=" + (usbParent_ ? "1" : "0") +
           " letter=" + (driveLetter_ ? std::string(1, driveLetter_) : std::string("-"));
}

bool CEmuForeignDisk::ParseLine(const std::string& line, std::unique_ptr<CEmuForeignDisk>& disk,
                                std::string& error) {
    const std::vector<std::string> tokens = Split(line, ' ');
    std::map<std::string, std::string> f;
    // The key=value pairs start at the second token. The first token must be "disk", which is
    // checked below.
    if (!ParseKeyValues(tokens, 1, f, error)) return false;
    uint64_t index;
    constexpr uint64_t kMaxIndex = 0x7FFFFFFF;
    if (tokens.empty() || tokens[0] != "disk" || !ParseUnsigned(f["index"], index) || index > kMaxIndex) {
        error = "bad disk line";
        return false;
    }
    // operator[] yields an empty string for an absent key, so a missing flag fails the same way a
    // bad one does.
    for (const char* key : {"fixed", "markers", "usb"})
        if (f[key] != "0" && f[key] != "1") {
            error = std::string("bad or missing field '") + key + "'";
            return false;
        }
    const std::string letter = f["letter"];
    if (letter != "-" && !(letter.size() == 1 && letter[0] >= 'A' && letter[0] <= 'Z')) {
        error = "bad or missing field 'letter'";
        return false;
    }
    // The bound checked above keeps the index within int.
    disk = std::make_unique<CEmuForeignDisk>(static_cast<int>(index), f["fixed"] == "1", f["markers"] == "1",
                                             f["usb"] == "1");
    // A "-" is stored as 0, which SerializeLine writes back as "-".
    disk->driveLetter_ = letter == "-" ? 0 : letter[0];
    return true;
}

}  // namespace emu
}  // namespace ordwen
