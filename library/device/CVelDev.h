// The device class: the one class whose objects the opens create. It answers
// for the whole object on every face (Destroy, GetInterface), and carries the
// device-mode and smart-card control codes, the device-node queries, and the
// memory-card and smart-card slot operations.
//
// Implemented in several files: device/CVelDev.cpp (Destroy, GetInterface,
// IDeviceInfo), commands/ (IIoctlOperation), cards/ (ISleOperation, ISSCCmd).
#pragma once

#include "CVendorCmd.h"

namespace ordwen {

class CVelDev final : public CVendorCmd {
public:
    using CVendorCmd::CVendorCmd;

    // IBase, for every face
    void Destroy() override;
    int32_t GetInterface(int8_t id, void** face) override;

    // IIoctlOperation
    int32_t GetLunDrive(uint8_t* buffer) override;
    int32_t DmGetPID(uint8_t* buffer) override;
    int32_t DmEraseFlash() override;
    int32_t DmWriteFlashWithRetry(uint8_t* buffer, uint32_t length) override;
    int32_t DmVerifyFlashWithRetry(uint8_t* buffer, uint32_t length) override;
    int32_t DmWriteFlash(uint8_t* buffer, uint32_t length) override;
    int32_t DmVerifyFlash(uint8_t* buffer, uint32_t length) override;
    int32_t DmResetFlash() override;
    int32_t DmResetRom() override;
    int32_t SCSendVendorCmd(uint8_t* input, uint32_t inputLength, uint8_t* output,
                            uint32_t* outputLength) override;

    // IDeviceInfo (slots 3-5 keep the base class's answer)
    int32_t GetSameTypeDeviceCounts() override;
    char GetPath() override;

    // ISleOperation (the two ChangePSC slots keep the base class's answer)
    int32_t SleInit() override;
    int32_t SleUninit() override;
    int32_t SleGetCardType(uint32_t* cardType) override;
    int32_t Sle4442Read(uint32_t address, uint32_t length, uint8_t* buffer) override;
    int32_t Sle4442Write(uint32_t address, uint32_t length, uint8_t* buffer) override;
    int32_t Sle4442VerifyPSC(uint32_t p1, uint32_t p2, uint32_t p3) override;
    int32_t Sle4428Read(uint32_t address, uint32_t length, uint8_t* buffer) override;
    int32_t Sle4428Write(uint32_t address, uint32_t length, uint8_t* buffer) override;
    int32_t Sle4428VerifyPSC(uint32_t p1, uint32_t p2, uint32_t unused) override;

    // ISSCCmd
    int32_t SSCGetStatus(uint8_t* status, uint8_t* error) override;
    int32_t SSCSelect(uint32_t selector, uint8_t* response) override;
    int32_t SSCI2CPowerOn(uint32_t p1, uint32_t p2, uint32_t p3, uint8_t* output, uint32_t* outputLength) override;
    int32_t SSCI2CPowerOff() override;
    int32_t SSCI2CReadData(uint32_t p1, uint32_t p2, uint32_t address, uint32_t length, uint32_t p5,
                           uint8_t* output, uint32_t* outputLength) override;
    int32_t SSCI2CWriteData(uint32_t p1, uint32_t p2, uint32_t address, uint32_t length, uint32_t p5,
                            uint8_t* data, uint32_t dataLength) override;
    int32_t SSCI2CSetParameter(uint32_t p1, uint32_t value, uint32_t p3) override;
    int32_t SSCSlePowerOn(uint32_t p1, uint32_t p2, uint32_t p3, uint8_t* output, uint32_t* outputLength) override;
    int32_t SSCSlePowerOff() override;
    int32_t SSCSleReadData(uint32_t p1, uint32_t address, uint32_t length, uint32_t p4, uint8_t* output,
                           uint32_t* outputLength) override;
    int32_t SSCSleWriteData(uint32_t p1, uint32_t address, uint32_t length, uint8_t* data,
                            uint32_t dataLength) override;

private:
    // Smart-card slot: sends one command through IIoctlOperation slot 11 and
    // refreshes the slot status through ISSCCmd slot 2 (cards/).
    // Helpers of the card and device-mode files may be added below this line.
    int32_t SscExchange(uint8_t* command, uint32_t commandLength, uint8_t* output, uint32_t* outputLength);
    // Records a command refused before anything was sent (reason in sscError).
    int32_t SscRefuse(uint8_t error);
    // A command string of a fixed header followed by the caller's data.
    int32_t SscWrite(const uint8_t* header, uint32_t headerLength, const uint8_t* data, uint32_t dataLength);
};

}  // namespace ordwen
