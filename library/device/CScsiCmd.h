// Second level of the device class chain: the standard SCSI commands, the
// caller-built vendor command and the LUN (library/commands).
#pragma once

#include "CScsiDev.h"

namespace ordwen {

class CScsiCmd : public CScsiDev {
public:
    using CScsiDev::CScsiDev;

    int32_t TestUnityReady() override;
    int32_t Inquiry(uint8_t* buffer, uint32_t length) override;
    int32_t ReadCapacity(uint8_t* buffer, uint32_t length) override;
    int32_t Write10(uint32_t blockAddress, uint32_t blockCount, uint8_t* buffer, uint32_t length) override;
    int32_t Read10(uint32_t blockAddress, uint32_t blockCount, uint8_t* buffer, uint32_t length) override;
    int32_t VendorCmd(const uint8_t* cdb, uint32_t dataIn, uint8_t* buffer, uint32_t length) override;
    void SetScsiOpLun(uint32_t lun) override;
    uint8_t GetScsiOpLun() override;
};

}  // namespace ordwen
