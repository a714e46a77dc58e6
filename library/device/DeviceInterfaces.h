// The six interfaces of a device object. Every interface derives IBase, whose
// two operations open every interface's table; the operations of each
// interface follow in the order of its table. The exports reach these
// operations (library/frame), the device class implements them (CVelDev), and
// the base class answers every one with a failing default (CScsiDev).
//
// No interface declares a destructor: a device object ends only through
// Destroy, on whichever face it is called.
#pragma once

#include <cstdint>

namespace ordwen {

// Interface ids understood by GetInterface.
constexpr int8_t kIidScsiOperation = 1;
// GetInterface hands out the same IScsiOperation face for this id as for id 1.
constexpr int8_t kIidScsiOperationAlias = 10;
// Each of the other ids maps to exactly one face. Any id not listed here makes GetInterface return
// 0.
constexpr int8_t kIidScsiApCmd = 11;
constexpr int8_t kIidSleOperation = 12;
constexpr int8_t kIidIoctlOperation = 20;
constexpr int8_t kIidDeviceInfo = 30;
constexpr int8_t kIidSscCmd = 40;

// Slots 0 and 1 head the table of every interface. A caller can destroy the object or switch faces
// from whichever face it holds.
class IBase {
public:
    virtual void Destroy() = 0;                                  // 0
    virtual int32_t GetInterface(int8_t id, void** face) = 0;    // 1: leaves *face alone for an unknown id

protected:
    // Protected and non-virtual: a pointer to IBase or to any interface cannot be deleted
    // directly, so Destroy is the only way out.
    ~IBase() = default;
};

// The primary face; its address is the device handle. Slots 12-18, 20-22 and
// 25-42 are reserved places that no export reaches; they are not declared, the
// operations keep their relative order.
class IScsiOperation : public IBase {
public:
    // The trailing numbers are table positions of the callers' contract. Because the reserved
    // positions are not declared, the numbers jump at 12, 20 and 25.
    virtual int32_t TestUnityReady() = 0;                                                          // 2
    virtual int32_t Inquiry(uint8_t* buffer, uint32_t length) = 0;                                 // 3
    virtual int32_t ReadCapacity(uint8_t* buffer, uint32_t length) = 0;                            // 4
    virtual int32_t Write10(uint32_t blockAddress, uint32_t blockCount, uint8_t* buffer, uint32_t length) = 0;  // 5
    virtual int32_t Read10(uint32_t blockAddress, uint32_t blockCount, uint8_t* buffer, uint32_t length) = 0;   // 6
    // Unlike the other slots, this one takes a caller-built CDB instead of building one itself.
    virtual int32_t VendorCmd(const uint8_t* cdb, uint32_t dataIn, uint8_t* buffer, uint32_t length) = 0;       // 7
    virtual int32_t ReadPhyReg(uint32_t reg, uint8_t* value) = 0;                                  // 8
    virtual int32_t WritePhyReg(uint32_t reg, uint32_t value) = 0;                                 // 9
    virtual int32_t ResetRom(uint8_t* buffer, uint32_t length) = 0;                                // 10
    virtual int32_t SwReset(uint8_t* buffer, uint32_t length) = 0;                                 // 11
    virtual int32_t ReadStatus(uint8_t* buffer, uint32_t length) = 0;                              // 19
    virtual int32_t ReadMem(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t length) = 0;   // 23
    virtual int32_t WriteMem(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t length) = 0;  // 24
    // The setter takes 32 bits but the getter returns only 8, matching the 8-bit lun field of
    // CScsiDev.
    virtual void SetScsiOpLun(uint32_t lun) = 0;                                                   // 43
    virtual uint8_t GetScsiOpLun() = 0;                                                            // 44

protected:
    ~IScsiOperation() = default;
};

// CVendorCmd supplies all fourteen operations of this interface. CVelDev inherits them unchanged.
class IScsiApCmd : public IBase {
public:
    virtual int32_t PpStatus(uint8_t* buffer, uint32_t length) = 0;                                          // 2
    virtual int32_t ClrOcStatus() = 0;                                                                       // 3
    virtual int32_t Blink(uint32_t flag, uint32_t value) = 0;                                                // 4
    virtual int32_t PpRead10(uint32_t blockAddress, uint32_t blockCount, uint8_t* buffer, uint32_t length) = 0;   // 5
    virtual int32_t PpWrite10(uint32_t blockAddress, uint32_t blockCount, uint8_t* buffer, uint32_t length) = 0;  // 6
    virtual int32_t WriteFlash(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t length) = 0;      // 7
    virtual int32_t ReadFlash(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t length) = 0;       // 8
    virtual int32_t EraseFlash(uint32_t flag) = 0;                                                           // 9
    virtual int32_t Rst2FlashCode(uint32_t flag) = 0;                                                        // 10
    virtual int32_t ReadIMem(uint32_t x, uint32_t y, uint8_t* buffer, uint32_t length) = 0;                  // 11
    virtual int32_t ReadPcieHostReg(uint32_t reg, uint8_t* buffer) = 0;                                      // 12
    virtual int32_t WritePcieHostReg(uint32_t reg, uint32_t value) = 0;                                      // 13
    virtual int32_t ReadClkReg(uint32_t reg, uint8_t* value) = 0;                                            // 14
    virtual int32_t WriteClkReg(uint32_t reg, uint32_t value) = 0;                                           // 15

protected:
    ~IScsiApCmd() = default;
};

// CVelDev implements every slot of this interface in the commands files. The smart-card helpers
// also send their commands through slot 11.
class IIoctlOperation : public IBase {
public:
    virtual int32_t GetLunDrive(uint8_t* buffer) = 0;                                  // 2
    virtual int32_t DmGetPID(uint8_t* buffer) = 0;                                     // 3
    virtual int32_t DmEraseFlash() = 0;                                                // 4
    virtual int32_t DmWriteFlashWithRetry(uint8_t* buffer, uint32_t length) = 0;       // 5
    virtual int32_t DmVerifyFlashWithRetry(uint8_t* buffer, uint32_t length) = 0;      // 6
    virtual int32_t DmWriteFlash(uint8_t* buffer, uint32_t length) = 0;                // 7
    virtual int32_t DmVerifyFlash(uint8_t* buffer, uint32_t length) = 0;               // 8
    virtual int32_t DmResetFlash() = 0;                                                // 9
    virtual int32_t DmResetRom() = 0;                                                  // 10
    // The only operation here whose output length is passed by pointer rather than by value.
    virtual int32_t SCSendVendorCmd(uint8_t* input, uint32_t inputLength, uint8_t* output,
                                    uint32_t* outputLength) = 0;                       // 11

protected:
    ~IIoctlOperation() = default;
};

// Only slots 2 and 6 are reachable by exports. Slots 3 to 5 keep CScsiDev's answer of -2 on every
// object.
class IDeviceInfo : public IBase {
public:
    // CVelDev counts by opening and destroying each device of the caller's type in turn, so the
    // result includes the caller's own device.
    virtual int32_t GetSameTypeDeviceCounts() = 0;                      // 2
    virtual int32_t GetHubPortCount() = 0;                              // 3 (no export)
    virtual int32_t GetHubNodeAndPort(uint32_t* hubNode, uint32_t* port) = 0;  // 4 (no export)
    virtual int32_t IsHubHighSpeed() = 0;                               // 5 (no export)
    // Returns a lower-case drive letter, 'a' plus the drive index, or 0 when there is none.
    virtual char GetPath() = 0;                                         // 6

protected:
    ~IDeviceInfo() = default;
};

// CVelDev overrides every slot here except 8 and 12, which keep the base default of 0.
class ISleOperation : public IBase {
public:
    virtual int32_t SleInit() = 0;                                                        // 2
    virtual int32_t SleUninit() = 0;                                                      // 3
    virtual int32_t SleGetCardType(uint32_t* cardType) = 0;                               // 4
    virtual int32_t Sle4442Read(uint32_t address, uint32_t length, uint8_t* buffer) = 0;  // 5
    virtual int32_t Sle4442Write(uint32_t address, uint32_t length, uint8_t* buffer) = 0; // 6
    virtual int32_t Sle4442VerifyPSC(uint32_t p1, uint32_t p2, uint32_t p3) = 0;          // 7
    virtual int32_t Sle4442ChangePSC(uint32_t p1, uint32_t p2, uint32_t p3) = 0;          // 8
    virtual int32_t Sle4428Read(uint32_t address, uint32_t length, uint8_t* buffer) = 0;  // 9
    virtual int32_t Sle4428Write(uint32_t address, uint32_t length, uint8_t* buffer) = 0; // 10
    // The third parameter is declared but named unused, unlike the 4442 counterpart.
    virtual int32_t Sle4428VerifyPSC(uint32_t p1, uint32_t p2, uint32_t unused) = 0;      // 11
    virtual int32_t Sle4428ChangePSC(uint32_t p1, uint32_t p2, uint32_t p3) = 0;          // 12

protected:
    ~ISleOperation() = default;
};

// Slot 2, SSCGetStatus, is also used internally by the smart-card exchange helper to refresh the
// slot status after each command.
class ISSCCmd : public IBase {
public:
    virtual int32_t SSCGetStatus(uint8_t* status, uint8_t* error) = 0;                     // 2
    virtual int32_t SSCSelect(uint32_t selector, uint8_t* response) = 0;                   // 3
    virtual int32_t SSCI2CPowerOn(uint32_t p1, uint32_t p2, uint32_t p3, uint8_t* output,
                                  uint32_t* outputLength) = 0;                             // 4
    virtual int32_t SSCI2CPowerOff() = 0;                                                  // 5
    virtual int32_t SSCI2CReadData(uint32_t p1, uint32_t p2, uint32_t address, uint32_t length, uint32_t p5,
                                   uint8_t* output, uint32_t* outputLength) = 0;           // 6
    virtual int32_t SSCI2CWriteData(uint32_t p1, uint32_t p2, uint32_t address, uint32_t length, uint32_t p5,
                                    uint8_t* data, uint32_t dataLength) = 0;               // 7
    virtual int32_t SSCI2CSetParameter(uint32_t p1, uint32_t value, uint32_t p3) = 0;      // 8
    virtual int32_t SSCSlePowerOn(uint32_t p1, uint32_t p2, uint32_t p3, uint8_t* output,
                                  uint32_t* outputLength) = 0;                             // 9
    virtual int32_t SSCSlePowerOff() = 0;                                                  // 10
    virtual int32_t SSCSleReadData(uint32_t p1, uint32_t address, uint32_t length, uint32_t p4,
                                   uint8_t* output, uint32_t* outputLength) = 0;           // 11
    virtual int32_t SSCSleWriteData(uint32_t p1, uint32_t address, uint32_t length, uint8_t* data,
                                    uint32_t dataLength) = 0;                              // 12

protected:
    ~ISSCCmd() = default;
};

}  // namespace ordwen
