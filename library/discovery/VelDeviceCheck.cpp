#include "discovery/VelDeviceCheck.h"

#include "DeviceTypes.h"
#include "commands/CommandBlock.h"
#include "device/CVelDev.h"

namespace ordwen {
namespace {

constexpr uint32_t kInquiryAllocationByte = 4;
constexpr uint32_t kCheckInquiryLength = 36;
constexpr uint32_t kCheckStatusLength = 16;
constexpr uint32_t kMarkerByteA = 1;
constexpr uint32_t kMarkerByteB = 5;
constexpr const char* kNotVelDevice = "Not Vel Device!";

}  // namespace

bool IsVelDevice(CVelDev& device) {
    CommandBlock cdb(kOpInquiry);
    cdb.Byte(kInquiryAllocationByte, kCheckInquiryLength);
    uint8_t inquiry[kCheckInquiryLength] = {};
    // The fixed-size buffered form, whatever the transport would choose for
    // the length: the check must not depend on the direct request working.
    if (!device.PassThrough(cdb.Bytes(), kScsiDataIn, inquiry, kCheckInquiryLength)) return false;

    const bool allOfFirst = (inquiry[kMarkerByteA] & kVelMarkerMaskByte1) == kVelMarkerMaskByte1;
    const bool anyOfSecond = (inquiry[kMarkerByteB] & kVelMarkerMaskByte5) != 0;
    if (!allOfFirst || !anyOfSecond) {
        device.lastMessage = kNotVelDevice;
        return false;
    }

    uint8_t status[kCheckStatusLength] = {};
    return device.ReadStatus(status, kCheckStatusLength) != 0;
}

}  // namespace ordwen
