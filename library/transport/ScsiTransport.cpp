// The pass-through transport: one synchronous storage pass-through request
// per command block, reduced to 1 (success) or 0 (failure).
//
// Both request blocks live on the stack of the call. A firmware download
// sends thousands of requests, and none of them may touch the heap.

#include <algorithm>
#include <cstring>

#include "CScsiDev.h"
#include "ScsiPassThrough.h"

namespace ordwen {

namespace {

constexpr const char* kPassThroughFailText = "SCSI PASS THROUGH Fail!";
constexpr const char* kPassThroughDirectFailText = "SCSI PASS THROUGH DIRECT Fail!";

// Transfers of this size and above go straight to the caller's buffer.
constexpr uint32_t kDirectThreshold = 128;

// The driver reports the request complete only with exactly this result.
constexpr int kDeviceControlDone = 1;

// Fills the part of the header both request forms share.
template <typename Header>
void FillHeader(Header& header, const CScsiDev& device, const uint8_t* cdb, uint8_t direction,
                uint32_t length) {
    header.Length = static_cast<uint16_t>(kPassThroughHeaderSize);
    header.Lun = device.lun;
    header.CdbLength = static_cast<uint8_t>(kCdbLength);
    header.SenseInfoLength = static_cast<uint8_t>(kSenseLength);
    header.DataIn = direction;
    header.DataTransferLength = length;
    header.TimeOutValue = device.timeoutSeconds;
    header.SenseInfoOffset = kSenseOffset;
    std::memcpy(header.Cdb, cdb, kCdbLength);
}

}  // namespace

int32_t CScsiDev::SendCdb(const uint8_t* cdb, uint8_t direction, uint8_t* buffer, uint32_t length) {
    if (length < kDirectThreshold) {
        return PassThrough(cdb, direction, buffer, length);
    }
    return PassThroughDirect(cdb, direction, buffer, length);
}

int32_t CScsiDev::PassThrough(const uint8_t* cdb, uint8_t direction, uint8_t* buffer, uint32_t length) {
    // The data travels inside the block, which has room for 512 bytes; a
    // larger request, or data without a buffer, would read or write past
    // memory the caller owns.
    if (cdb == nullptr || length > kBufferedDataCapacity || (length != 0 && buffer == nullptr)) {
        lastMessage = kPassThroughFailText;
        return 0;
    }

    // The header is built as a structure and copied to the front of the
    // block, so the block itself is only ever handled as bytes.
    alignas(ScsiPassThroughHeader) uint8_t block[kBufferedBlockSize] = {};
    ScsiPassThroughHeader header{};
    FillHeader(header, *this, cdb, direction, length);
    header.DataBufferOffset = kBufferedDataOffset;
    std::memcpy(block, &header, sizeof header);
    if (direction == kScsiDataOut && length != 0) {
        std::memcpy(block + kBufferedDataOffset, buffer, length);
    }

    const uint32_t blockLength = kBufferedDataOffset + length;
    uint32_t bytesReturned = 0;
    const int done = Port()->DeviceControl(handle, kIoctlScsiPassThrough, block, blockLength, block, blockLength,
                                           &bytesReturned);
    int32_t result = 0;
    if (done == kDeviceControlDone) {
        std::memcpy(&header, block, sizeof header);
        result = header.SenseInfoLength == 0 ? 1 : 0;
        lastTransferLength = header.DataTransferLength;
        // Data that arrived with sense data is still handed back: the caller
        // may want to see what the reader managed to send.
        if (direction == kScsiDataIn && length != 0) {
            const uint32_t moved = std::min(length, header.DataTransferLength);
            std::memcpy(buffer, block + kBufferedDataOffset, moved);
        }
    }
    if (result == 0) {
        lastMessage = kPassThroughFailText;
    }
    return result;
}

int32_t CScsiDev::PassThroughDirect(const uint8_t* cdb, uint8_t direction, uint8_t* buffer, uint32_t length) {
    if (cdb == nullptr || (length != 0 && buffer == nullptr)) {
        lastMessage = kPassThroughDirectFailText;
        return 0;
    }

    alignas(ScsiPassThroughDirectHeader) uint8_t block[kDirectBlockSize] = {};
    ScsiPassThroughDirectHeader header{};
    FillHeader(header, *this, cdb, direction, length);
    header.DataBuffer = buffer;
    std::memcpy(block, &header, sizeof header);

    uint32_t bytesReturned = 0;
    const int done = Port()->DeviceControl(handle, kIoctlScsiPassThroughDirect, block, kDirectBlockSize, block,
                                           kDirectBlockSize, &bytesReturned);
    int32_t result = 0;
    if (done == kDeviceControlDone) {
        std::memcpy(&header, block, sizeof header);
        result = header.SenseInfoLength == 0 ? 1 : 0;
        lastTransferLength = header.DataTransferLength;
    }
    if (result == 0) {
        lastMessage = kPassThroughDirectFailText;
    }
    return result;
}

}  // namespace ordwen
