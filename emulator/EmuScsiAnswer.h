// What an emulated SCSI target answers: the outcome of one command block, and
// the standard data-in answers that the readers and the foreign disks share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "EmuBytes.h"
#include "EmuConstants.h"

namespace ordwen {
namespace emu {

// The outcome of one command block as the target reports it.
struct ScsiOutcome {
    bool checkCondition = false;
    uint8_t senseKey = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    uint32_t transferred = 0;  // data bytes moved in the data phase
};

// A command that ended well after moving `transferred` data bytes.
inline ScsiOutcome ScsiGood(uint32_t transferred = 0) {
    ScsiOutcome o;
    o.transferred = transferred;
    return o;
}
// A command that ended in CHECK CONDITION with this sense key and code.
inline ScsiOutcome ScsiCheck(uint8_t senseKey, uint8_t asc) {
    ScsiOutcome o;
    o.checkCondition = true;
    o.senseKey = senseKey;
    o.asc = asc;
    return o;
}

// A data-in answer: as much of it as the data phase holds reaches the caller.
inline ScsiOutcome ScsiDataIn(const uint8_t* answer, uint32_t answerLength, uint8_t* data, uint32_t length) {
    const uint32_t n = std::min(length, answerLength);
    std::memcpy(data, answer, n);
    return ScsiGood(n);
}

// The standard INQUIRY answer. byte1 and byte5 carry the removable bit and
// the vendor marker bits; the texts are padded to their field widths already.
inline void FillInquiry(uint8_t (&inquiry)[kInquiryLength], uint8_t byte1, uint8_t byte5, const char* vendor,
                        const char* product, const char* revision) {
    std::memset(inquiry, 0, kInquiryLength);
    inquiry[1] = byte1;
    inquiry[2] = kInquiryVersion;
    inquiry[3] = kInquiryResponseFormat;
    inquiry[4] = kInquiryLength - kInquiryHeaderLength;
    inquiry[5] = byte5;
    std::memcpy(inquiry + kInquiryVendorOffset, vendor, kInquiryVendorLength);
    std::memcpy(inquiry + kInquiryProductOffset, product, kInquiryProductLength);
    std::memcpy(inquiry + kInquiryRevisionOffset, revision, kRevisionLength);
}

// The READ CAPACITY(10) answer: the address of the last block, then the block size.
inline void FillCapacity(uint8_t (&capacity)[kCapacityLength], uint32_t blocks, uint32_t blockSize) {
    constexpr uint32_t kBlockSizeField = 4;
    PutBe32(capacity, blocks - 1);
    PutBe32(capacity + kBlockSizeField, blockSize);
}

}  // namespace emu
}  // namespace ordwen
