#include "discovery/VelDeviceCheck.h"

#include "DeviceTypes.h"
#include "ScsiPassThrough.h"
#include "device/CVelDev.h"

namespace ordwen {
namespace {

constexpr uint8_t kScsiOpInquiry = 0x12;
constexpr uint32_t kInquiryAllocationByte = 4;
constexpr uint32_t kCheckInquiryLength = 36;
constexpr uint32_t kCheckStatusLength = 16;
constexpr uint32_t kMarkerByteA = 1;
constexpr uint32_t kMarkerByteB = 5;
constexpr const char* kNotVelDevice = "Not Vel Device!";

}  // namespace

bool IsVelDevice(CVelDev& device) {
    uint8_t cdb[kCdbLength] = {};
    cdb[0] = kScsiOpInquiry;
    cdb[kInquiryAllocationByte] = static_cast<uint8_t>(kCheckInquiryLength);
    uint8_t inquiry[kCheckInquiryLength] = {};
    // The fixed-size buffered form, whatever the transport would choose for
    // the length: the check must not depend on the direct request working.
    if (!device.PassThrough(cdb, kScsiDataIn, inquiry, kCheckInquiryLength)) return false;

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
