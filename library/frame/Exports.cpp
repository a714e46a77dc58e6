// The 72 flat exports. The opens and NxClose manage device objects; every
// other export takes the handle, finds the face its operation lives on and
// calls that one operation with its remaining arguments unchanged. A null
// handle gives the null result without calling anything.
#include "ordwen/Ordwen.h"

#include "device/CVelDev.h"
#include "frame/CLibraryFrame.h"

namespace {

using namespace ordwen;

// Turns the handle back into the primary-face pointer that OpenDevice encoded with
// reinterpret_cast<uintptr_t>(PrimaryFace()). Nothing here checks the value, so a handle is usable
// only between a successful open and the NxClose that destroys its object.
IScsiOperation* Primary(NX_HANDLE device) { return reinterpret_cast<IScsiOperation*>(device); }

// Asks the primary face for the face of interfaceId and casts it to Face. GetInterface's own
// return value is ignored and the result rests on the out pointer alone. That pointer starts null,
// so if GetInterface does not set it the caller gets null and returns 0.
template <typename Face>
Face* FaceOf(NX_HANDLE device, int8_t interfaceId) {
    void* face = nullptr;
    Primary(device)->GetInterface(interfaceId, &face);
    return static_cast<Face*>(face);
}

// Shared by the handle-returning opens. Any result other than kOpenOk becomes the null handle, so
// these callers cannot tell an unknown code (kOpenBadType) from an empty search (kOpenNotFound). A
// null index also ends as 0, because OpenDevice then answers kOpenNotFound.
NX_HANDLE OpenAs(uint32_t deviceType, int32_t* index) {
    uintptr_t device = 0;
    return OpenDevice(deviceType, index, &device) == kOpenOk ? device : 0;
}

}  // namespace

// Forwarding with the null-handle guard: on the handle itself, or on the face
// that GetInterface gives for the interface id.
#define ORDWEN_ON_PRIMARY(device, call) ((device) == 0 ? 0 : Primary(device)->call)
// Unlike ORDWEN_ON_PRIMARY, which is an expression the caller returns, this macro returns from the
// enclosing function itself, so it must be the whole body of an export; do-while(false) keeps it a
// single statement. The face is looked up again on every call and never cached.
#define ORDWEN_ON_FACE(device, Face, id, call)                             \
    do {                                                                   \
        if ((device) == 0) return 0;                                       \
        Face* face = FaceOf<Face>((device), (id));                         \
        return face == nullptr ? 0 : face->call;                           \
    } while (false)

extern "C" {

// --- opens and close ---

int32_t NXAPI Nx_OpenEx(uint32_t deviceType, int32_t* index, NX_HANDLE* device) {
    // The only open that reports why it failed. Its value is the OpenDevice result (kOpenOk 0,
    // kOpenBadType -1, kOpenNotFound -3), and the handle comes back through device rather than as
    // the return value.
    return OpenDevice(deviceType, index, device);
}
// Each wrapper fixes one device-type code. For NxOpenVelUsbDisk and NxOpenVelPcieDisk the index
// moves only on success, to the position of the accepted disk. For example, a call with *index 0
// that rejects the disk at 0 and accepts the one at 1 leaves *index at 1, so the caller passes 2
// next to search past it.
NX_HANDLE NXAPI NxOpenUsbDisk(int32_t* index) { return OpenAs(kTypeUsbDisk, index); }
NX_HANDLE NXAPI NxOpenVelUsbDisk(int32_t* index) { return OpenAs(kTypeVelUsbDisk, index); }
NX_HANDLE NXAPI NxOpenVelPcieDisk(int32_t* index) { return OpenAs(kTypeVelPcieDisk, index); }
NX_HANDLE NXAPI NxOpenUsbDev(int32_t* index) { return OpenAs(kTypeUsbDev, index); }
NX_HANDLE NXAPI NxOpenVelUsbStor(int32_t* index) { return OpenAs(kTypeVelUsbStor, index); }
NX_HANDLE NXAPI NxOpenVelPcieStor(int32_t* index) { return OpenAs(kTypeVelPcieStor, index); }
NX_HANDLE NXAPI NxOpenSCReader(int32_t* index) { return OpenAs(kTypeScReader, index); }

// Destroy ends the object, and through ForgetDevice it leaves the frame's open-device list, so the
// handle is dead afterwards. The result is 1 for every nonzero handle whatever Destroy does, and 0
// only for the null handle.
int32_t NXAPI NxClose(NX_HANDLE device) {
    if (device == 0) return 0;
    Primary(device)->Destroy();
    return 1;
}

// --- IScsiOperation (the handle itself) ---

int32_t NXAPI NxTestUnityReady(NX_HANDLE device) { return ORDWEN_ON_PRIMARY(device, TestUnityReady()); }
// The IScsiOperation exports call the handle's own face without a GetInterface lookup. Buffer and
// length arrive unchanged, so the length rules are those of the operation, and a null handle
// returns 0 with the buffer untouched.
int32_t NXAPI NxInquiry(NX_HANDLE device, uint8_t* buffer, uint32_t length) {
    return ORDWEN_ON_PRIMARY(device, Inquiry(buffer, length));
}
int32_t NXAPI NxReadCapacity(NX_HANDLE device, uint8_t* buffer, uint32_t length) {
    return ORDWEN_ON_PRIMARY(device, ReadCapacity(buffer, length));
}
int32_t NXAPI NxWrite10(NX_HANDLE device, uint32_t blockAddress, uint32_t blockCount, uint8_t* buffer,
                        uint32_t length) {
    return ORDWEN_ON_PRIMARY(device, Write10(blockAddress, blockCount, buffer, length));
}
int32_t NXAPI NxRead10(NX_HANDLE device, uint32_t blockAddress, uint32_t blockCount, uint8_t* buffer,
                       uint32_t length) {
    return ORDWEN_ON_PRIMARY(device, Read10(blockAddress, blockCount, buffer, length));
}
int32_t NXAPI NxVendorCmd(NX_HANDLE device, const uint8_t* cdb, uint32_t dataIn, uint8_t* buffer,
                          uint32_t length) {
    return ORDWEN_ON_PRIMARY(device, VendorCmd(cdb, dataIn, buffer, length));
}
int32_t NXAPI NxReadPhyReg(NX_HANDLE device, uint32_t reg, uint8_t* value) {
    return ORDWEN_ON_PRIMARY(device, ReadPhyReg(reg, value));
}
int32_t NXAPI NxWritePhyReg(NX_HANDLE device, uint32_t reg, uint32_t value) {
    return ORDWEN_ON_PRIMARY(device, WritePhyReg(reg, value));
}
int32_t NXAPI NxResetRom(NX_HANDLE device, uint8_t* buffer, uint32_t length) {
    return ORDWEN_ON_PRIMARY(device, ResetRom(buffer, length));
}
int32_t NXAPI NxSwReset(NX_HANDLE device, uint8_t* buffer, uint32_t length) {
    return ORDWEN_ON_PRIMARY(device, SwReset(buffer, length));
}
int32_t NXAPI NxReadStatus(NX_HANDLE device, uint8_t* buffer, uint32_t length) {
    return ORDWEN_ON_PRIMARY(device, ReadStatus(buffer, length));
}
int32_t NXAPI NxReadMem(NX_HANDLE device, uint32_t address, uint32_t count, uint8_t* buffer, uint32_t length) {
    return ORDWEN_ON_PRIMARY(device, ReadMem(address, count, buffer, length));
}
int32_t NXAPI NxWriteMem(NX_HANDLE device, uint32_t address, uint32_t count, uint8_t* buffer, uint32_t length) {
    return ORDWEN_ON_PRIMARY(device, WriteMem(address, count, buffer, length));
}
// A void export cannot use ORDWEN_ON_PRIMARY, whose null branch yields a value, so the null check
// is written out here; a null handle does nothing.
void NXAPI NxSetScsiOpLun(NX_HANDLE device, uint32_t lun) {
    if (device != 0) Primary(device)->SetScsiOpLun(lun);
}
// A null handle gives 0 here, the same value as LUN 0, so the result alone does not show whether
// the handle was null.
uint8_t NXAPI NxGetScsiOpLun(NX_HANDLE device) { return ORDWEN_ON_PRIMARY(device, GetScsiOpLun()); }

// --- IScsiApCmd ---

int32_t NXAPI NxPpStatus(NX_HANDLE device, uint8_t* buffer, uint32_t length) {
    // Every IScsiApCmd export asks for kIidScsiApCmd on each call. An object that does not provide
    // that face returns 0 without calling anything, the same value a null handle gives.
    ORDWEN_ON_FACE(device, IScsiApCmd, kIidScsiApCmd, PpStatus(buffer, length));
}
int32_t NXAPI NxClrOcStatus(NX_HANDLE device) { ORDWEN_ON_FACE(device, IScsiApCmd, kIidScsiApCmd, ClrOcStatus()); }
int32_t NXAPI NxBlink(NX_HANDLE device, uint32_t flag, uint32_t value) {
    ORDWEN_ON_FACE(device, IScsiApCmd, kIidScsiApCmd, Blink(flag, value));
}
int32_t NXAPI NxPpRead10(NX_HANDLE device, uint32_t blockAddress, uint32_t blockCount, uint8_t* buffer,
                         uint32_t length) {
    ORDWEN_ON_FACE(device, IScsiApCmd, kIidScsiApCmd, PpRead10(blockAddress, blockCount, buffer, length));
}
int32_t NXAPI NxPpWrite10(NX_HANDLE device, uint32_t blockAddress, uint32_t blockCount, uint8_t* buffer,
                          uint32_t length) {
    ORDWEN_ON_FACE(device, IScsiApCmd, kIidScsiApCmd, PpWrite10(blockAddress, blockCount, buffer, length));
}
int32_t NXAPI NxWriteFlash(NX_HANDLE device, uint32_t address, uint32_t count, uint8_t* buffer, uint32_t length) {
    ORDWEN_ON_FACE(device, IScsiApCmd, kIidScsiApCmd, WriteFlash(address, count, buffer, length));
}
int32_t NXAPI NxReadFlash(NX_HANDLE device, uint32_t address, uint32_t count, uint8_t* buffer, uint32_t length) {
    ORDWEN_ON_FACE(device, IScsiApCmd, kIidScsiApCmd, ReadFlash(address, count, buffer, length));
}
int32_t NXAPI NxEraseFlash(NX_HANDLE device, uint32_t flag) {
    ORDWEN_ON_FACE(device, IScsiApCmd, kIidScsiApCmd, EraseFlash(flag));
}
int32_t NXAPI NxRst2FlashCode(NX_HANDLE device, uint32_t flag) {
    ORDWEN_ON_FACE(device, IScsiApCmd, kIidScsiApCmd, Rst2FlashCode(flag));
}
int32_t NXAPI NxReadIMem(NX_HANDLE device, uint32_t x, uint32_t y, uint8_t* buffer, uint32_t length) {
    ORDWEN_ON_FACE(device, IScsiApCmd, kIidScsiApCmd, ReadIMem(x, y, buffer, length));
}
int32_t NXAPI NxReadPcieHostReg(NX_HANDLE device, uint32_t reg, uint8_t* buffer) {
    ORDWEN_ON_FACE(device, IScsiApCmd, kIidScsiApCmd, ReadPcieHostReg(reg, buffer));
}
int32_t NXAPI NxWritePcieHostReg(NX_HANDLE device, uint32_t reg, uint32_t value) {
    ORDWEN_ON_FACE(device, IScsiApCmd, kIidScsiApCmd, WritePcieHostReg(reg, value));
}
int32_t NXAPI NxReadClkReg(NX_HANDLE device, uint32_t reg, uint8_t* value) {
    ORDWEN_ON_FACE(device, IScsiApCmd, kIidScsiApCmd, ReadClkReg(reg, value));
}
int32_t NXAPI NxWriteClkReg(NX_HANDLE device, uint32_t reg, uint32_t value) {
    ORDWEN_ON_FACE(device, IScsiApCmd, kIidScsiApCmd, WriteClkReg(reg, value));
}

// --- IIoctlOperation ---

int32_t NXAPI NxGetLunDrive(NX_HANDLE device, uint8_t* buffer) {
    // GetLunDrive receives the caller's buffer with no length, so its size is set only by the
    // operation's own contract.
    ORDWEN_ON_FACE(device, IIoctlOperation, kIidIoctlOperation, GetLunDrive(buffer));
}
int32_t NXAPI NxDmGetPID(NX_HANDLE device, uint8_t* buffer) {
    ORDWEN_ON_FACE(device, IIoctlOperation, kIidIoctlOperation, DmGetPID(buffer));
}
int32_t NXAPI NxDmEraseFlash(NX_HANDLE device) {
    ORDWEN_ON_FACE(device, IIoctlOperation, kIidIoctlOperation, DmEraseFlash());
}
int32_t NXAPI NxDmWriteFlashWithRetry(NX_HANDLE device, uint8_t* buffer, uint32_t length) {
    ORDWEN_ON_FACE(device, IIoctlOperation, kIidIoctlOperation, DmWriteFlashWithRetry(buffer, length));
}
int32_t NXAPI NxDmVerifyFlashWithRetry(NX_HANDLE device, uint8_t* buffer, uint32_t length) {
    ORDWEN_ON_FACE(device, IIoctlOperation, kIidIoctlOperation, DmVerifyFlashWithRetry(buffer, length));
}
int32_t NXAPI NxDmWriteFlash(NX_HANDLE device, uint8_t* buffer, uint32_t length) {
    ORDWEN_ON_FACE(device, IIoctlOperation, kIidIoctlOperation, DmWriteFlash(buffer, length));
}
int32_t NXAPI NxDmVerifyFlash(NX_HANDLE device, uint8_t* buffer, uint32_t length) {
    ORDWEN_ON_FACE(device, IIoctlOperation, kIidIoctlOperation, DmVerifyFlash(buffer, length));
}
int32_t NXAPI NxDmResetFlash(NX_HANDLE device) {
    ORDWEN_ON_FACE(device, IIoctlOperation, kIidIoctlOperation, DmResetFlash());
}
int32_t NXAPI NxDmResetRom(NX_HANDLE device) {
    ORDWEN_ON_FACE(device, IIoctlOperation, kIidIoctlOperation, DmResetRom());
}
// Input, output and the outputLength pointer pass through as given. With a null handle or no
// IIoctlOperation face, the result is 0 and *outputLength keeps the caller's value.
int32_t NXAPI NxSCSendVendorCmd(NX_HANDLE device, uint8_t* input, uint32_t inputLength, uint8_t* output,
                                uint32_t* outputLength) {
    ORDWEN_ON_FACE(device, IIoctlOperation, kIidIoctlOperation,
                   SCSendVendorCmd(input, inputLength, output, outputLength));
}

// --- IDeviceInfo ---

int32_t NXAPI NxGetSameTypeDeviceCounts(NX_HANDLE device) {
    // A result of 0 may mean a null handle, a missing IDeviceInfo face, or a count of 0 from the
    // operation itself.
    ORDWEN_ON_FACE(device, IDeviceInfo, kIidDeviceInfo, GetSameTypeDeviceCounts());
}
// The export returns a single char, so on a null handle or a missing face the 0 becomes '\0'.
char NXAPI NxGetPath(NX_HANDLE device) { ORDWEN_ON_FACE(device, IDeviceInfo, kIidDeviceInfo, GetPath()); }

// --- ISleOperation ---

int32_t NXAPI NxSleInit(NX_HANDLE device) { ORDWEN_ON_FACE(device, ISleOperation, kIidSleOperation, SleInit()); }
// OpenDevice does not check which faces an object provides. An object without kIidSleOperation is
// therefore accepted at open and then fails each of these exports with 0.
int32_t NXAPI NxSleUninit(NX_HANDLE device) {
    ORDWEN_ON_FACE(device, ISleOperation, kIidSleOperation, SleUninit());
}
int32_t NXAPI NxSleGetCardType(NX_HANDLE device, uint32_t* cardType) {
    ORDWEN_ON_FACE(device, ISleOperation, kIidSleOperation, SleGetCardType(cardType));
}
// Here the length comes before the buffer, matching the operation's own signature and unlike the
// buffer-then-length order of the SCSI exports above.
int32_t NXAPI NxSle4442Read(NX_HANDLE device, uint32_t address, uint32_t length, uint8_t* buffer) {
    ORDWEN_ON_FACE(device, ISleOperation, kIidSleOperation, Sle4442Read(address, length, buffer));
}
int32_t NXAPI NxSle4442Write(NX_HANDLE device, uint32_t address, uint32_t length, uint8_t* buffer) {
    ORDWEN_ON_FACE(device, ISleOperation, kIidSleOperation, Sle4442Write(address, length, buffer));
}
int32_t NXAPI NxSle4442VerifyPSC(NX_HANDLE device, uint32_t p1, uint32_t p2, uint32_t p3) {
    ORDWEN_ON_FACE(device, ISleOperation, kIidSleOperation, Sle4442VerifyPSC(p1, p2, p3));
}
int32_t NXAPI NxSle4442ChangePSC(NX_HANDLE device, uint32_t p1, uint32_t p2, uint32_t p3) {
    ORDWEN_ON_FACE(device, ISleOperation, kIidSleOperation, Sle4442ChangePSC(p1, p2, p3));
}
int32_t NXAPI NxSle4428Read(NX_HANDLE device, uint32_t address, uint32_t length, uint8_t* buffer) {
    ORDWEN_ON_FACE(device, ISleOperation, kIidSleOperation, Sle4428Read(address, length, buffer));
}
int32_t NXAPI NxSle4428Write(NX_HANDLE device, uint32_t address, uint32_t length, uint8_t* buffer) {
    ORDWEN_ON_FACE(device, ISleOperation, kIidSleOperation, Sle4428Write(address, length, buffer));
}
int32_t NXAPI NxSle4428VerifyPSC(NX_HANDLE device, uint32_t p1, uint32_t p2, uint32_t unused) {
    ORDWEN_ON_FACE(device, ISleOperation, kIidSleOperation, Sle4428VerifyPSC(p1, p2, unused));
}
int32_t NXAPI NxSle4428ChangePSC(NX_HANDLE device, uint32_t p1, uint32_t p2, uint32_t p3) {
    ORDWEN_ON_FACE(device, ISleOperation, kIidSleOperation, Sle4428ChangePSC(p1, p2, p3));
}

// --- ISSCCmd ---

int32_t NXAPI NxSSCGetStatus(NX_HANDLE device, uint8_t* status, uint8_t* error) {
    // status and error are separate out bytes filled only by the operation, so both keep their old
    // contents when the guard returns 0.
    ORDWEN_ON_FACE(device, ISSCCmd, kIidSscCmd, SSCGetStatus(status, error));
}
int32_t NXAPI NxSSCSelect(NX_HANDLE device, uint32_t selector, uint8_t* response) {
    ORDWEN_ON_FACE(device, ISSCCmd, kIidSscCmd, SSCSelect(selector, response));
}
int32_t NXAPI NxSSCI2CPowerOn(NX_HANDLE device, uint32_t p1, uint32_t p2, uint32_t p3, uint8_t* output,
                              uint32_t* outputLength) {
    ORDWEN_ON_FACE(device, ISSCCmd, kIidSscCmd, SSCI2CPowerOn(p1, p2, p3, output, outputLength));
}
int32_t NXAPI NxSSCI2CPowerOff(NX_HANDLE device) { ORDWEN_ON_FACE(device, ISSCCmd, kIidSscCmd, SSCI2CPowerOff()); }
// All seven arguments after the handle pass through in order, and output is not checked against
// *outputLength here; any bound is the operation's.
int32_t NXAPI NxSSCI2CReadData(NX_HANDLE device, uint32_t p1, uint32_t p2, uint32_t address, uint32_t length,
                               uint32_t p5, uint8_t* output, uint32_t* outputLength) {
    ORDWEN_ON_FACE(device, ISSCCmd, kIidSscCmd, SSCI2CReadData(p1, p2, address, length, p5, output, outputLength));
}
int32_t NXAPI NxSSCI2CWriteData(NX_HANDLE device, uint32_t p1, uint32_t p2, uint32_t address, uint32_t length,
                                uint32_t p5, uint8_t* data, uint32_t dataLength) {
    ORDWEN_ON_FACE(device, ISSCCmd, kIidSscCmd, SSCI2CWriteData(p1, p2, address, length, p5, data, dataLength));
}
int32_t NXAPI NxSSCI2CSetParameter(NX_HANDLE device, uint32_t p1, uint32_t value, uint32_t p3) {
    ORDWEN_ON_FACE(device, ISSCCmd, kIidSscCmd, SSCI2CSetParameter(p1, value, p3));
}
int32_t NXAPI NxSSCSlePowerOn(NX_HANDLE device, uint32_t p1, uint32_t p2, uint32_t p3, uint8_t* output,
                              uint32_t* outputLength) {
    ORDWEN_ON_FACE(device, ISSCCmd, kIidSscCmd, SSCSlePowerOn(p1, p2, p3, output, outputLength));
}
int32_t NXAPI NxSSCSlePowerOff(NX_HANDLE device) { ORDWEN_ON_FACE(device, ISSCCmd, kIidSscCmd, SSCSlePowerOff()); }
int32_t NXAPI NxSSCSleReadData(NX_HANDLE device, uint32_t p1, uint32_t address, uint32_t length, uint32_t p4,
                               uint8_t* output, uint32_t* outputLength) {
    ORDWEN_ON_FACE(device, ISSCCmd, kIidSscCmd, SSCSleReadData(p1, address, length, p4, output, outputLength));
}
// data and dataLength reach the operation beside length as given; how the two lengths relate is
// settled by the operation, not here.
int32_t NXAPI NxSSCSleWriteData(NX_HANDLE device, uint32_t p1, uint32_t address, uint32_t length, uint8_t* data,
                                uint32_t dataLength) {
    ORDWEN_ON_FACE(device, ISSCCmd, kIidSscCmd, SSCSleWriteData(p1, address, length, data, dataLength));
}

}  // extern "C"
