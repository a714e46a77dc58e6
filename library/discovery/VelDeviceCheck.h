// The open-time check that tells the maker's controller from other disks.
#pragma once

namespace ordwen {

class CVelDev;

// Runs on a freshly opened device: a 36-byte INQUIRY whose byte 1 holds every
// bit of the first marker mask and byte 5 at least one bit of the second,
// then a 16-byte status read. Records "Not Vel Device!" in lastMessage when
// the marker bits are wrong.
bool IsVelDevice(CVelDev& device);

}  // namespace ordwen
