// The base of the device class chain: the object's fields, the pass-through
// transport, and a failing default for every operation of the six interfaces.
// Only CVelDev objects are ever created; the levels between (CScsiCmd,
// CVendorCmd) carry the standard and the vendor commands.
#pragma once

#include <cstdint>
#include <string>

#include "DeviceInterfaces.h"
#include "DeviceTypes.h"
#include "IDevicePort.h"

namespace ordwen {

// Starting value, in seconds, of each object's timeoutSeconds field.
constexpr uint32_t kPassThroughTimeoutSeconds = 60;
// Starting values of sscStatusCached and sscStatus; sscError starts at 0.
constexpr uint8_t kSscStatusCachedAtStart = 1;
constexpr uint8_t kSscStatusAtStart = 2;
// What the base class answers in the IDeviceInfo slots that no export reaches.
constexpr int32_t kDeviceInfoNotSupported = -2;

// Each of the six interfaces derives IBase on its own, so one object holds six IBase sub-objects,
// each with its own Destroy and GetInterface slots. One override in CVelDev serves them all.
// Casting the object to different faces gives different addresses. PrimaryFace's address is the
// one callers hold.
class CScsiDev : public IScsiOperation,
                 public IScsiApCmd,
                 public IIoctlOperation,
                 public IDeviceInfo,
                 public ISleOperation,
                 public ISSCCmd {
public:
    // The port every request of this object goes through; not owned.
    explicit CScsiDev(IDevicePort* port) : m_port(port) {}
    // Virtual so that delete this in CVelDev::Destroy runs the whole chain. The interfaces'
    // destructors are protected and non-virtual, so deleting through a face pointer does not
    // compile.
    virtual ~CScsiDev();
    // Copying is refused because two objects holding the same handle would both close it in their
    // destructors.
    CScsiDev(const CScsiDev&) = delete;
    CScsiDev& operator=(const CScsiDev&) = delete;

    // The handle value handed to callers: the address of the primary face.
    IScsiOperation* PrimaryFace() { return static_cast<IScsiOperation*>(this); }

    // --- fields (names shared with every layer of the library) ---
    OsHandle handle = kInvalidOsHandle;
    std::wstring devicePath;  // empty until the open fills it
    // GetPath passes this node to CDevInfo::FindDriveIndex, which keeps only the volume interfaces
    // below it.
    DevNode devInst = 0;
    uint8_t lun = 0;
    uint32_t timeoutSeconds = kPassThroughTimeoutSeconds;
    uint32_t lastTransferLength = 0;
    const char* lastMessage = nullptr;  // constant text, never freed
    // GetPath compares this against the three disk types. GetSameTypeDeviceCounts passes it to
    // OpenDevice to enumerate devices of the same type.
    uint32_t deviceType = 0;
    // sscStatusCached, sscStatus and sscError make up the smart-card slot state. SscRefuse records
    // its reason in sscError.
    uint8_t sscStatusCached = kSscStatusCachedAtStart;
    uint8_t sscStatus = kSscStatusAtStart;
    uint8_t sscError = 0;

    // Gives derived classes and helpers such as CDevInfo the port, since m_port itself is private.
    IDevicePort* Port() const { return m_port; }

    // --- transport (library/transport) ---
    // direction: kScsiDataIn or kScsiDataOut. buffer may be null when length is 0.
    int32_t SendCdb(const uint8_t* cdb, uint8_t direction, uint8_t* buffer, uint32_t length);
    // PassThrough and PassThroughDirect take the same arguments as SendCdb: a CDB, a direction, a
    // buffer that may be null when the length is 0, and a length.
    int32_t PassThrough(const uint8_t* cdb, uint8_t direction, uint8_t* buffer, uint32_t length);
    int32_t PassThroughDirect(const uint8_t* cdb, uint8_t direction, uint8_t* buffer, uint32_t length);

    // --- IBase ---
    void Destroy() override {}
    // The default writes nothing to *face and reports 0. CVelDev's override is the one that hands
    // out faces.
    int32_t GetInterface(int8_t, void**) override { return 0; }

    // --- IScsiOperation defaults ---
    int32_t TestUnityReady() override { return 0; }
    // Every default below ignores its arguments and returns 0, or does nothing for void. Callers
    // must treat 0 as failure.
    int32_t Inquiry(uint8_t*, uint32_t) override { return 0; }
    int32_t ReadCapacity(uint8_t*, uint32_t) override { return 0; }
    int32_t Write10(uint32_t, uint32_t, uint8_t*, uint32_t) override { return 0; }
    int32_t Read10(uint32_t, uint32_t, uint8_t*, uint32_t) override { return 0; }
    int32_t VendorCmd(const uint8_t*, uint32_t, uint8_t*, uint32_t) override { return 0; }
    int32_t ReadPhyReg(uint32_t, uint8_t*) override { return 0; }
    int32_t WritePhyReg(uint32_t, uint32_t) override { return 0; }
    int32_t ResetRom(uint8_t*, uint32_t) override { return 0; }
    int32_t SwReset(uint8_t*, uint32_t) override { return 0; }
    int32_t ReadStatus(uint8_t*, uint32_t) override { return 0; }
    int32_t ReadMem(uint32_t, uint32_t, uint8_t*, uint32_t) override { return 0; }
    int32_t WriteMem(uint32_t, uint32_t, uint8_t*, uint32_t) override { return 0; }
    // The default LUN pair neither stores nor reads the lun field, so GetScsiOpLun answers 0
    // whatever was set.
    void SetScsiOpLun(uint32_t) override {}
    uint8_t GetScsiOpLun() override { return 0; }

    // --- IScsiApCmd defaults ---
    int32_t PpStatus(uint8_t*, uint32_t) override { return 0; }
    int32_t ClrOcStatus() override { return 0; }
    int32_t Blink(uint32_t, uint32_t) override { return 0; }
    int32_t PpRead10(uint32_t, uint32_t, uint8_t*, uint32_t) override { return 0; }
    int32_t PpWrite10(uint32_t, uint32_t, uint8_t*, uint32_t) override { return 0; }
    int32_t WriteFlash(uint32_t, uint32_t, uint8_t*, uint32_t) override { return 0; }
    int32_t ReadFlash(uint32_t, uint32_t, uint8_t*, uint32_t) override { return 0; }
    int32_t EraseFlash(uint32_t) override { return 0; }
    int32_t Rst2FlashCode(uint32_t) override { return 0; }
    int32_t ReadIMem(uint32_t, uint32_t, uint8_t*, uint32_t) override { return 0; }
    int32_t ReadPcieHostReg(uint32_t, uint8_t*) override { return 0; }
    int32_t WritePcieHostReg(uint32_t, uint32_t) override { return 0; }
    int32_t ReadClkReg(uint32_t, uint8_t*) override { return 0; }
    int32_t WriteClkReg(uint32_t, uint32_t) override { return 0; }

    // --- IIoctlOperation defaults ---
    int32_t GetLunDrive(uint8_t*) override { return 0; }
    int32_t DmGetPID(uint8_t*) override { return 0; }
    int32_t DmEraseFlash() override { return 0; }
    int32_t DmWriteFlashWithRetry(uint8_t*, uint32_t) override { return 0; }
    int32_t DmVerifyFlashWithRetry(uint8_t*, uint32_t) override { return 0; }
    int32_t DmWriteFlash(uint8_t*, uint32_t) override { return 0; }
    int32_t DmVerifyFlash(uint8_t*, uint32_t) override { return 0; }
    int32_t DmResetFlash() override { return 0; }
    int32_t DmResetRom() override { return 0; }
    int32_t SCSendVendorCmd(uint8_t*, uint32_t, uint8_t*, uint32_t*) override { return 0; }

    // --- IDeviceInfo defaults ---
    int32_t GetSameTypeDeviceCounts() override { return 0; }
    // The three hub slots answer -2 rather than 0. CVelDev does not override them, so -2 is what a
    // real object returns there.
    int32_t GetHubPortCount() override { return kDeviceInfoNotSupported; }
    int32_t GetHubNodeAndPort(uint32_t*, uint32_t*) override { return kDeviceInfoNotSupported; }
    int32_t IsHubHighSpeed() override { return kDeviceInfoNotSupported; }
    // A char 0 means "no drive". CVelDev's GetPath uses the same value for non-disk types and for
    // disks without a letter.
    char GetPath() override { return 0; }

    // --- ISleOperation defaults ---
    int32_t SleInit() override { return 0; }
    int32_t SleUninit() override { return 0; }
    int32_t SleGetCardType(uint32_t*) override { return 0; }
    int32_t Sle4442Read(uint32_t, uint32_t, uint8_t*) override { return 0; }
    int32_t Sle4442Write(uint32_t, uint32_t, uint8_t*) override { return 0; }
    int32_t Sle4442VerifyPSC(uint32_t, uint32_t, uint32_t) override { return 0; }
    // Sle4442ChangePSC and Sle4428ChangePSC are not overridden by CVelDev, so on every object they
    // keep this default of 0.
    int32_t Sle4442ChangePSC(uint32_t, uint32_t, uint32_t) override { return 0; }
    int32_t Sle4428Read(uint32_t, uint32_t, uint8_t*) override { return 0; }
    int32_t Sle4428Write(uint32_t, uint32_t, uint8_t*) override { return 0; }
    int32_t Sle4428VerifyPSC(uint32_t, uint32_t, uint32_t) override { return 0; }
    int32_t Sle4428ChangePSC(uint32_t, uint32_t, uint32_t) override { return 0; }

    // --- ISSCCmd defaults ---
    int32_t SSCGetStatus(uint8_t*, uint8_t*) override { return 0; }
    int32_t SSCSelect(uint32_t, uint8_t*) override { return 0; }
    int32_t SSCI2CPowerOn(uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t*) override { return 0; }
    int32_t SSCI2CPowerOff() override { return 0; }
    int32_t SSCI2CReadData(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t*) override { return 0; }
    int32_t SSCI2CWriteData(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t) override { return 0; }
    int32_t SSCI2CSetParameter(uint32_t, uint32_t, uint32_t) override { return 0; }
    int32_t SSCSlePowerOn(uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t*) override { return 0; }
    int32_t SSCSlePowerOff() override { return 0; }
    int32_t SSCSleReadData(uint32_t, uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t*) override { return 0; }
    int32_t SSCSleWriteData(uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t) override { return 0; }

private:
    // Not owned. The destructor still calls CloseDeviceHandle through it, so the port must outlive
    // every object that holds an open handle.
    IDevicePort* m_port;
};

}  // namespace ordwen
