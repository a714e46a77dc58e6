#include "device/CScsiDev.h"

namespace ordwen {

// The object owns its OS handle; an open that never produced a valid one
// leaves nothing to close.
CScsiDev::~CScsiDev() {
    if (handle != kInvalidOsHandle && m_port != nullptr) m_port->CloseDeviceHandle(handle);
    handle = kInvalidOsHandle;
}

}  // namespace ordwen
