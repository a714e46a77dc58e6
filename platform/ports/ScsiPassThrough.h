// The pass-through request blocks as the storage driver reads and writes them.
// The header has the platform's natural layout: 44 bytes in a 32-bit process,
// 56 bytes in a 64-bit one (the data-buffer field is pointer-sized). The sense
// area follows the header (8-byte aligned), the data area follows the sense.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ordwen {

constexpr uint8_t kScsiDataOut = 0;  // SCSI_IOCTL_DATA_OUT
constexpr uint8_t kScsiDataIn = 1;   // SCSI_IOCTL_DATA_IN

constexpr uint32_t kCdbLength = 16;
constexpr uint32_t kSenseLength = 32;
constexpr uint32_t kBufferedDataCapacity = 512;

// Buffered request header (SCSI_PASS_THROUGH).
struct ScsiPassThroughHeader {
    uint16_t Length;
    uint8_t ScsiStatus;
    uint8_t PathId;
    uint8_t TargetId;
    uint8_t Lun;
    uint8_t CdbLength;
    uint8_t SenseInfoLength;
    uint8_t DataIn;
    uint32_t DataTransferLength;
    uint32_t TimeOutValue;
    uintptr_t DataBufferOffset;
    uint32_t SenseInfoOffset;
    uint8_t Cdb[16];
};

// Direct request header (SCSI_PASS_THROUGH_DIRECT): same, with the caller's
// buffer address in place of the data offset.
struct ScsiPassThroughDirectHeader {
    uint16_t Length;
    uint8_t ScsiStatus;
    uint8_t PathId;
    uint8_t TargetId;
    uint8_t Lun;
    uint8_t CdbLength;
    uint8_t SenseInfoLength;
    uint8_t DataIn;
    uint32_t DataTransferLength;
    uint32_t TimeOutValue;
    void* DataBuffer;
    uint32_t SenseInfoOffset;
    uint8_t Cdb[16];
};

static_assert(sizeof(ScsiPassThroughHeader) == sizeof(ScsiPassThroughDirectHeader), "same header size");
static_assert(offsetof(ScsiPassThroughHeader, DataTransferLength) == 12, "layout");
static_assert(offsetof(ScsiPassThroughHeader, TimeOutValue) == 16, "layout");
static_assert(offsetof(ScsiPassThroughHeader, DataBufferOffset) == (sizeof(void*) == 4 ? 20 : 24), "layout");
static_assert(sizeof(void*) != 4 || sizeof(ScsiPassThroughHeader) == 44, "32-bit header is 44 bytes");

constexpr uint32_t kPassThroughHeaderSize = sizeof(ScsiPassThroughHeader);
constexpr uint32_t kSenseOffset = (kPassThroughHeaderSize + 7u) & ~7u;  // 48 (32-bit) or 56 (64-bit)
constexpr uint32_t kBufferedDataOffset = kSenseOffset + kSenseLength;   // 80 or 88
constexpr uint32_t kBufferedBlockSize = kBufferedDataOffset + kBufferedDataCapacity;
constexpr uint32_t kDirectBlockSize = kBufferedDataOffset;  // header and sense area

}  // namespace ordwen
