// Third level of the device class chain: the vendor commands under operation
// code 0xF0 (library/commands).
#pragma once

#include "CScsiCmd.h"

namespace ordwen {

// Sits between CScsiCmd and CVelDev. It overrides the status, reset and memory slots of
// IScsiOperation and all fourteen operations of IScsiApCmd. CVelDev is final and overrides none of
// these, so these bodies are what every created object runs. WritePhyReg is not overridden here.
class CVendorCmd : public CScsiCmd {
public:
    using CScsiCmd::CScsiCmd;

    // IScsiOperation
    int32_t ReadPhyReg(uint32_t reg, uint8_t* value) override;
    // ResetRom, SwReset and ReadStatus take a caller buffer and its length in bytes, like the
    // IScsiOperation slots they fill.
    int32_t ResetRom(uint8_t* buffer, uint32_t length) override;
    int32_t SwReset(uint8_t* buffer, uint32_t length) override;
    int32_t ReadStatus(uint8_t* buffer, uint32_t length) override;
    int32_t ReadMem(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t length) override;
    int32_t WriteMem(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t length) override;

    // IScsiApCmd
    int32_t PpStatus(uint8_t* buffer, uint32_t length) override;
    int32_t ClrOcStatus() override;
    int32_t Blink(uint32_t flag, uint32_t value) override;
    // PpRead10 and PpWrite10 take a block address and block count as well as the buffer length, so
    // the two sizes are passed separately.
    int32_t PpRead10(uint32_t blockAddress, uint32_t blockCount, uint8_t* buffer, uint32_t length) override;
    int32_t PpWrite10(uint32_t blockAddress, uint32_t blockCount, uint8_t* buffer, uint32_t length) override;
    int32_t WriteFlash(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t length) override;
    int32_t ReadFlash(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t length) override;
    // EraseFlash and Rst2FlashCode take only a flag and move no data.
    int32_t EraseFlash(uint32_t flag) override;
    int32_t Rst2FlashCode(uint32_t flag) override;
    int32_t ReadIMem(uint32_t x, uint32_t y, uint8_t* buffer, uint32_t length) override;
    int32_t ReadPcieHostReg(uint32_t reg, uint8_t* buffer) override;
    int32_t WritePcieHostReg(uint32_t reg, uint32_t value) override;
    int32_t ReadClkReg(uint32_t reg, uint8_t* value) override;
    int32_t WriteClkReg(uint32_t reg, uint32_t value) override;
};

}  // namespace ordwen
