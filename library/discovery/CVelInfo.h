// The library's one finder: holds the interface that the last search found
// until the open copies it into the new device object.
#pragma once

#include "CDevInfo.h"

namespace ordwen {

class CVelInfo : public CDevInfo {
public:
    explicit CVelInfo(IDevicePort* port) : CDevInfo(port) {}
    ~CVelInfo() override;
};

}  // namespace ordwen
