#include "CEmuForeignDisk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "EmuText.h"

namespace ordwen {
namespace emu {

namespace {
constexpr uint8_t kOpTestUnitReady = 0x00;
constexpr uint8_t kOpInquiry = 0x12;
constexpr uint8_t kOpReadCapacity = 0x25;
constexpr uint8_t kOpRead10 = 0x28;
constexpr uint8_t kOpWrite10 = 0x2A;
constexpr uint8_t kOpVendor = 0xF0;
constexpr uint8_t kVendorReadStatus = 0x09;
constexpr uint8_t kRemovableBit = 0x80;
constexpr uint8_t kInquiryVersion = 0x04;
constexpr uint8_t kInquiryResponseFormat = 0x02;
constexpr uint32_t kDiskBlocks = 0x00100000;
constexpr uint32_t kBlockSize = 512;
constexpr uint32_t kCapacityLength = 8;
constexpr char kVendor[] = "GENERIC ";
constexpr char kProduct[] = "FLASH DISK      ";
constexpr char kRevision[] = "8.07";

ScsiOutcome Done(uint32_t n) {
    ScsiOutcome o;
    o.transferred = n;
    return o;
}
ScsiOutcome Reject(uint8_t key, uint8_t asc) {
    ScsiOutcome o;
    o.checkCondition = true;
    o.senseKey = key;
    o.asc = asc;
    return o;
}
}  // namespace

std::string CEmuForeignDisk::Serial() const {
    char serial[16];
    std::snprintf(serial, sizeof serial, "FD%08d", index_);
    return serial;
}

ScsiOutcome CEmuForeignDisk::ExecuteCdb(const uint8_t* cdb, bool dataIn, uint8_t* data, uint32_t length) const {
    switch (cdb[0]) {
    case kOpTestUnitReady:
        return Done(0);
    case kOpInquiry: {
        uint8_t inquiry[kInquiryLength] = {};
        inquiry[1] = fixed_ ? 0 : kRemovableBit;
        inquiry[2] = kInquiryVersion;
        inquiry[3] = kInquiryResponseFormat;
        inquiry[4] = kInquiryLength - kInquiryHeaderLength;
        if (vendorMarkers_) {
            inquiry[1] |= kInquiryByte1;
            inquiry[5] |= kInquiryByte5;
        }
        std::memcpy(inquiry + kInquiryVendorOffset, kVendor, kInquiryVendorLength);
        std::memcpy(inquiry + kInquiryProductOffset, kProduct, kInquiryProductLength);
        std::memcpy(inquiry + kInquiryRevisionOffset, kRevision, kRevisionLength);
        const uint32_t n = dataIn ? std::min<uint32_t>({length, cdb[kInquiryAllocationByte], kInquiryLength}) : 0;
        std::memcpy(data, inquiry, n);
        return Done(n);
    }
    case kOpReadCapacity: {
        const uint8_t capacity[kCapacityLength] = {
            static_cast<uint8_t>((kDiskBlocks - 1) >> 24), static_cast<uint8_t>((kDiskBlocks - 1) >> 16),
            static_cast<uint8_t>((kDiskBlocks - 1) >> 8), static_cast<uint8_t>(kDiskBlocks - 1), 0, 0,
            static_cast<uint8_t>(kBlockSize >> 8), 0};
        const uint32_t n = dataIn ? std::min(length, kCapacityLength) : 0;
        std::memcpy(data, capacity, n);
        return Done(n);
    }
    case kOpRead10:
        if (dataIn) std::memset(data, 0, length);
        return Done(length);
    case kOpWrite10:
        return Done(length);  // accepted; the emulator keeps no contents for foreign disks
    case kOpVendor:
        // A disk that copies the marker bits still knows nothing of the other
        // vendor blocks; it answers the status read with an empty block.
        if (vendorMarkers_ && cdb[1] == kVendorReadStatus && dataIn) {
            const uint32_t n = std::min(length, kStatusLength);
            std::memset(data, 0, n);
            return Done(n);
        }
        return Reject(kSenseIllegalRequest, kAscInvalidOpcode);
    default:
        return Reject(kSenseIllegalRequest, kAscInvalidOpcode);
    }
}

std::string CEmuForeignDisk::SerializeLine() const {
    return "disk index=" + std::to_string(index_) + " fixed=" + (fixed_ ? "1" : "0") +
           " markers=" + (vendorMarkers_ ? "1" : "0") + " usb=" + (usbParent_ ? "1" : "0") +
           " letter=" + (driveLetter_ ? std::string(1, driveLetter_) : std::string("-"));
}

bool CEmuForeignDisk::ParseLine(const std::string& line, std::unique_ptr<CEmuForeignDisk>& disk,
                                std::string& error) {
    const std::vector<std::string> tokens = Split(line, ' ');
    std::map<std::string, std::string> f;
    for (size_t i = 1; i < tokens.size(); ++i) {
        const size_t eq = tokens[i].find('=');
        if (eq == std::string::npos) {
            error = "token without '=': " + tokens[i];
            return false;
        }
        f[tokens[i].substr(0, eq)] = tokens[i].substr(eq + 1);
    }
    uint64_t index;
    constexpr uint64_t kMaxIndex = 0x7FFFFFFF;
    if (tokens.empty() || tokens[0] != "disk" || !ParseUnsigned(f["index"], index) || index > kMaxIndex) {
        error = "bad disk line";
        return false;
    }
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
    disk = std::make_unique<CEmuForeignDisk>(static_cast<int>(index), f["fixed"] == "1", f["markers"] == "1",
                                             f["usb"] == "1");
    disk->driveLetter_ = letter == "-" ? 0 : letter[0];
    return true;
}

}  // namespace emu
}  // namespace ordwen
