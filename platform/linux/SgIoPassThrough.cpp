#include "SgIoPassThrough.h"

#include <scsi/sg.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>

#include "ScsiPassThrough.h"

namespace ordwen {
namespace linuxports {
namespace {

constexpr int kSgInterfaceId = 'S';
constexpr uint32_t kMillisecondsPerSecond = 1000;

// The platform's third direction value; it names no direction the SG layer
// could honour, so it is accepted only for a request without data.
constexpr uint8_t kScsiDataUnspecified = 2;

// driver_status: the low nibble is the driver's verdict, DRIVER_SENSE only
// says that sense data came back; the high nibble held old retry advice.
constexpr uint16_t kDriverStatusMask = 0x0F;
constexpr uint16_t kDriverSense = 0x08;

// SCSI status as SG_IO reports it in status: the status byte itself.
constexpr uint32_t kScsiStatusMask = 0xFF;

uint32_t TimeoutMilliseconds(uint32_t timeoutSeconds) {
    constexpr uint32_t kLongest = std::numeric_limits<uint32_t>::max() / kMillisecondsPerSecond;
    return timeoutSeconds > kLongest ? std::numeric_limits<uint32_t>::max() : timeoutSeconds * kMillisecondsPerSecond;
}

int Refuse(int error) {
    errno = error;
    return 0;
}

}  // namespace

int SendPassThroughBySgIo(int fd, bool direct, void* input, uint32_t inputLength, void* output,
                          uint32_t outputLength, uint32_t* bytesReturned, const IoctlFunction& ioctl) {
    // The checks the storage driver makes before it accepts a block.
    if (input == nullptr || output == nullptr || inputLength < kPassThroughHeaderSize ||
        outputLength < kPassThroughHeaderSize) {
        return Refuse(EINVAL);
    }
    // Both header forms share every field but the one at the data offset.
    ScsiPassThroughHeader h;
    std::memcpy(&h, input, sizeof h);
    ScsiPassThroughDirectHeader directHeader;
    std::memcpy(&directHeader, input, sizeof directHeader);
    const uint32_t length = h.DataTransferLength;
    if (h.Length != kPassThroughHeaderSize || h.CdbLength == 0 || h.CdbLength > kCdbLength) return Refuse(EINVAL);
    if (h.DataIn > kScsiDataUnspecified || (h.DataIn == kScsiDataUnspecified && length != 0)) return Refuse(EINVAL);
    const bool dataIn = h.DataIn == kScsiDataIn;
    if (h.SenseInfoLength != 0 &&
        (h.SenseInfoOffset < kPassThroughHeaderSize || uint64_t(h.SenseInfoOffset) + h.SenseInfoLength > outputLength)) {
        return Refuse(EINVAL);
    }
    auto* out = static_cast<uint8_t*>(output);
    auto* in = static_cast<uint8_t*>(input);
    void* data = nullptr;
    if (length != 0) {
        if (direct) {
            data = directHeader.DataBuffer;
            if (data == nullptr) return Refuse(EINVAL);
        } else {
            const uint64_t end = uint64_t(h.DataBufferOffset) + length;
            if (h.DataBufferOffset < kPassThroughHeaderSize || end > (dataIn ? outputLength : inputLength)) {
                return Refuse(EINVAL);
            }
            data = (dataIn ? out : in) + h.DataBufferOffset;
        }
    }

    // The system hands the driver one buffer holding the input and copies it
    // to the output afterwards; the output starts as that copy here.
    if (out != in) std::memmove(out, in, inputLength < outputLength ? inputLength : outputLength);

    uint8_t cdb[kCdbLength];
    std::memcpy(cdb, h.Cdb, kCdbLength);
    sg_io_hdr_t sg{};
    sg.interface_id = kSgInterfaceId;
    sg.dxfer_direction = length == 0 ? SG_DXFER_NONE : (dataIn ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV);
    sg.cmd_len = h.CdbLength;
    sg.cmdp = cdb;
    sg.mx_sb_len = h.SenseInfoLength;
    sg.sbp = h.SenseInfoLength != 0 ? out + h.SenseInfoOffset : nullptr;
    sg.dxfer_len = length;
    sg.dxferp = data;
    sg.timeout = TimeoutMilliseconds(h.TimeOutValue);

    if (ioctl(fd, SG_IO, &sg) < 0) return 0;  // errno is the call's
    if (sg.host_status != 0) return Refuse(EIO);
    if ((sg.driver_status & kDriverStatusMask & ~kDriverSense) != 0) return Refuse(EIO);

    const uint8_t scsiStatus = static_cast<uint8_t>(sg.status & kScsiStatusMask);
    const uint8_t senseWritten = sg.sb_len_wr < sg.mx_sb_len ? sg.sb_len_wr : sg.mx_sb_len;
    uint32_t residual = sg.resid < 0 ? 0 : static_cast<uint32_t>(sg.resid);
    if (residual > length) residual = length;
    const uint32_t moved = length - residual;

    // Only the fields the driver owns change; the direct form's buffer
    // address stays as given.
    std::memcpy(out + offsetof(ScsiPassThroughHeader, ScsiStatus), &scsiStatus, sizeof scsiStatus);
    std::memcpy(out + offsetof(ScsiPassThroughHeader, SenseInfoLength), &senseWritten, sizeof senseWritten);
    std::memcpy(out + offsetof(ScsiPassThroughHeader, DataTransferLength), &moved, sizeof moved);

    if (bytesReturned != nullptr) {
        uint32_t returned = kPassThroughHeaderSize;
        if (!direct && dataIn && length != 0) {
            returned = static_cast<uint32_t>(h.DataBufferOffset) + moved;
        } else if (senseWritten != 0) {
            returned = h.SenseInfoOffset + senseWritten;
        }
        *bytesReturned = returned;
    }
    return 1;
}

}  // namespace linuxports
}  // namespace ordwen
