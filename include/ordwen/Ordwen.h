/*
 * Ordwen: reader access library, public interface.
 *
 * 72 flat exports, cdecl, undecorated names. A device handle is an opaque
 * pointer-sized value that an open export returns (0 = none). Every scalar
 * argument occupies one 32-bit slot; where an operation uses only 8, 16 or 24
 * bits of it, the higher bits are ignored by the library.
 *
 * Results: 1 for success and 0 for failure unless stated otherwise.
 */
#ifndef ORDWEN_ORDWEN_H
#define ORDWEN_ORDWEN_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
/* The cdecl convention is spelled out only for 32-bit Windows. Elsewhere the macro is empty. */
#define NXAPI __cdecl
#else
#define NXAPI
#endif

#if defined(ORDWEN_BUILDING_LIBRARY) && !defined(_WIN32)
/* Building on non-Windows marks the exports with default visibility, so they stay visible even
   when the build hides symbols by default. Users of the header get an empty macro. */
#define NXEXPORT __attribute__((visibility("default")))
#else
/* On Windows the module definition file exports the names with ordinals. */
#define NXEXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An integer wide enough for a pointer. An open export returns it, and 0 means no device. */
typedef uintptr_t NX_HANDLE;

/* Device-type codes: one bit per open variant. */
enum {
    /* Each code is a distinct power of two, from 1 to 64. Nx_OpenEx takes them as deviceType. */
    NX_TYPE_USB_DISK = 1,
    NX_TYPE_VEL_USB_DISK = 2,
    NX_TYPE_VEL_PCIE_DISK = 4,
    NX_TYPE_USB_DEV = 8,
    NX_TYPE_VEL_USB_STOR = 16,
    NX_TYPE_VEL_PCIE_STOR = 32,
    NX_TYPE_SC_READER = 64
};

/* Status values of Nx_OpenEx. */
enum {
    /* Only these three statuses are declared: 0 and the negative values -1 and -3. */
    NX_OPEN_OK = 0,
    NX_OPEN_BAD_TYPE = -1,
    NX_OPEN_NOT_FOUND = -3
};

/* Opens and close. */
NXEXPORT int32_t NXAPI Nx_OpenEx(uint32_t deviceType, int32_t* index, NX_HANDLE* device);
/* One open export for each device-type code, in the order of the codes. Each returns a handle, or
   0 for none. */
NXEXPORT NX_HANDLE NXAPI NxOpenUsbDisk(int32_t* index);
NXEXPORT NX_HANDLE NXAPI NxOpenVelUsbDisk(int32_t* index);
NXEXPORT NX_HANDLE NXAPI NxOpenVelPcieDisk(int32_t* index);
NXEXPORT NX_HANDLE NXAPI NxOpenUsbDev(int32_t* index);
NXEXPORT NX_HANDLE NXAPI NxOpenVelUsbStor(int32_t* index);
NXEXPORT NX_HANDLE NXAPI NxOpenVelPcieStor(int32_t* index);
NXEXPORT NX_HANDLE NXAPI NxOpenSCReader(int32_t* index);
/* Closes a handle that one of the open exports returned. */
NXEXPORT int32_t NXAPI NxClose(NX_HANDLE device);

/* IScsiOperation: standard SCSI commands, direct vendor commands, LUN. */
NXEXPORT int32_t NXAPI NxTestUnityReady(NX_HANDLE device);
/* Every transfer export that takes a buffer also takes its length as a separate 32-bit argument. */
NXEXPORT int32_t NXAPI NxInquiry(NX_HANDLE device, uint8_t* buffer, uint32_t length);
NXEXPORT int32_t NXAPI NxReadCapacity(NX_HANDLE device, uint8_t* buffer, uint32_t length);
/* The block address and block count are passed separately from the buffer length. */
NXEXPORT int32_t NXAPI NxWrite10(NX_HANDLE device, uint32_t blockAddress, uint32_t blockCount,
                                 uint8_t* buffer, uint32_t length);
NXEXPORT int32_t NXAPI NxRead10(NX_HANDLE device, uint32_t blockAddress, uint32_t blockCount,
                                uint8_t* buffer, uint32_t length);
/* The cdb is passed as a pointer. dataIn is a 32-bit argument like every other scalar. */
NXEXPORT int32_t NXAPI NxVendorCmd(NX_HANDLE device, const uint8_t* cdb, uint32_t dataIn,
                                   uint8_t* buffer, uint32_t length);
NXEXPORT int32_t NXAPI NxReadPhyReg(NX_HANDLE device, uint32_t reg, uint8_t* value);
NXEXPORT int32_t NXAPI NxWritePhyReg(NX_HANDLE device, uint32_t reg, uint32_t value);
NXEXPORT int32_t NXAPI NxResetRom(NX_HANDLE device, uint8_t* buffer, uint32_t length);
NXEXPORT int32_t NXAPI NxSwReset(NX_HANDLE device, uint8_t* buffer, uint32_t length);
NXEXPORT int32_t NXAPI NxReadStatus(NX_HANDLE device, uint8_t* buffer, uint32_t length);
NXEXPORT int32_t NXAPI NxReadMem(NX_HANDLE device, uint32_t address, uint32_t count,
                                 uint8_t* buffer, uint32_t length);
NXEXPORT int32_t NXAPI NxWriteMem(NX_HANDLE device, uint32_t address, uint32_t count,
                                  uint8_t* buffer, uint32_t length);
/* The LUN goes in as a 32-bit argument but comes back as a uint8_t. By the header's slot rule, the
   library ignores the higher bits where an operation uses only 8 of them. */
NXEXPORT void NXAPI NxSetScsiOpLun(NX_HANDLE device, uint32_t lun);
NXEXPORT uint8_t NXAPI NxGetScsiOpLun(NX_HANDLE device);

/* IScsiApCmd (interface id 11): vendor group F0 10. */
NXEXPORT int32_t NXAPI NxPpStatus(NX_HANDLE device, uint8_t* buffer, uint32_t length);
NXEXPORT int32_t NXAPI NxClrOcStatus(NX_HANDLE device);
/* flag and value are each passed in a full 32-bit slot. */
NXEXPORT int32_t NXAPI NxBlink(NX_HANDLE device, uint32_t flag, uint32_t value);
NXEXPORT int32_t NXAPI NxPpRead10(NX_HANDLE device, uint32_t blockAddress, uint32_t blockCount,
                                  uint8_t* buffer, uint32_t length);
NXEXPORT int32_t NXAPI NxPpWrite10(NX_HANDLE device, uint32_t blockAddress, uint32_t blockCount,
                                   uint8_t* buffer, uint32_t length);
NXEXPORT int32_t NXAPI NxWriteFlash(NX_HANDLE device, uint32_t address, uint32_t count,
                                    uint8_t* buffer, uint32_t length);
NXEXPORT int32_t NXAPI NxReadFlash(NX_HANDLE device, uint32_t address, uint32_t count,
                                   uint8_t* buffer, uint32_t length);
/* flag is passed in a full 32-bit slot, as with NxRst2FlashCode. */
NXEXPORT int32_t NXAPI NxEraseFlash(NX_HANDLE device, uint32_t flag);
NXEXPORT int32_t NXAPI NxRst2FlashCode(NX_HANDLE device, uint32_t flag);
/* x and y are plain 32-bit scalars passed before the buffer and its length. */
NXEXPORT int32_t NXAPI NxReadIMem(NX_HANDLE device, uint32_t x, uint32_t y, uint8_t* buffer,
                                  uint32_t length);
/* The host register is read into a caller buffer, while the write takes the value as a 32-bit
   scalar. */
NXEXPORT int32_t NXAPI NxReadPcieHostReg(NX_HANDLE device, uint32_t reg, uint8_t* buffer);
NXEXPORT int32_t NXAPI NxWritePcieHostReg(NX_HANDLE device, uint32_t reg, uint32_t value);
NXEXPORT int32_t NXAPI NxReadClkReg(NX_HANDLE device, uint32_t reg, uint8_t* value);
NXEXPORT int32_t NXAPI NxWriteClkReg(NX_HANDLE device, uint32_t reg, uint32_t value);

/* IIoctlOperation (interface id 20): device-mode control codes. */
NXEXPORT int32_t NXAPI NxGetLunDrive(NX_HANDLE device, uint8_t* buffer);
/* The IIoctlOperation exports take a handle, a buffer and sometimes a length, with no other scalar
   arguments. */
NXEXPORT int32_t NXAPI NxDmGetPID(NX_HANDLE device, uint8_t* buffer);
NXEXPORT int32_t NXAPI NxDmEraseFlash(NX_HANDLE device);
NXEXPORT int32_t NXAPI NxDmWriteFlashWithRetry(NX_HANDLE device, uint8_t* buffer, uint32_t length);
NXEXPORT int32_t NXAPI NxDmVerifyFlashWithRetry(NX_HANDLE device, uint8_t* buffer, uint32_t length);
NXEXPORT int32_t NXAPI NxDmWriteFlash(NX_HANDLE device, uint8_t* buffer, uint32_t length);
NXEXPORT int32_t NXAPI NxDmVerifyFlash(NX_HANDLE device, uint8_t* buffer, uint32_t length);
NXEXPORT int32_t NXAPI NxDmResetFlash(NX_HANDLE device);
NXEXPORT int32_t NXAPI NxDmResetRom(NX_HANDLE device);
/* Both the input and output buffers are given. The output length is passed by pointer, unlike the
   other lengths in this header. */
NXEXPORT int32_t NXAPI NxSCSendVendorCmd(NX_HANDLE device, uint8_t* input, uint32_t inputLength,
                                         uint8_t* output, uint32_t* outputLength);

/* IDeviceInfo (interface id 30). */
NXEXPORT int32_t NXAPI NxGetSameTypeDeviceCounts(NX_HANDLE device);
/* The return type is a single char, not a string pointer. */
NXEXPORT char NXAPI NxGetPath(NX_HANDLE device);

/* ISleOperation (interface id 12): memory-card slot. */
NXEXPORT int32_t NXAPI NxSleInit(NX_HANDLE device);
NXEXPORT int32_t NXAPI NxSleUninit(NX_HANDLE device);
/* The card type is returned through a uint32_t pointer. */
NXEXPORT int32_t NXAPI NxSleGetCardType(NX_HANDLE device, uint32_t* cardType);
/* For the memory-card reads and writes, the address and length come before the buffer. */
NXEXPORT int32_t NXAPI NxSle4442Read(NX_HANDLE device, uint32_t address, uint32_t length,
                                     uint8_t* buffer);
NXEXPORT int32_t NXAPI NxSle4442Write(NX_HANDLE device, uint32_t address, uint32_t length,
                                      uint8_t* buffer);
/* The 4442 exports take three PSC arguments. */
NXEXPORT int32_t NXAPI NxSle4442VerifyPSC(NX_HANDLE device, uint32_t p1, uint32_t p2, uint32_t p3);
NXEXPORT int32_t NXAPI NxSle4442ChangePSC(NX_HANDLE device, uint32_t p1, uint32_t p2, uint32_t p3);
NXEXPORT int32_t NXAPI NxSle4428Read(NX_HANDLE device, uint32_t address, uint32_t length,
                                     uint8_t* buffer);
NXEXPORT int32_t NXAPI NxSle4428Write(NX_HANDLE device, uint32_t address, uint32_t length,
                                      uint8_t* buffer);
/* The 4428 verify uses two PSC arguments; its third slot is named unused. */
NXEXPORT int32_t NXAPI NxSle4428VerifyPSC(NX_HANDLE device, uint32_t p1, uint32_t p2, uint32_t unused);
NXEXPORT int32_t NXAPI NxSle4428ChangePSC(NX_HANDLE device, uint32_t p1, uint32_t p2, uint32_t p3);

/* ISSCCmd (interface id 40): smart-card slot. */
NXEXPORT int32_t NXAPI NxSSCGetStatus(NX_HANDLE device, uint8_t* status, uint8_t* error);
NXEXPORT int32_t NXAPI NxSSCSelect(NX_HANDLE device, uint32_t selector, uint8_t* response);
/* The power-on exports fill an output buffer and pass its length by pointer. */
NXEXPORT int32_t NXAPI NxSSCI2CPowerOn(NX_HANDLE device, uint32_t p1, uint32_t p2, uint32_t p3,
                                       uint8_t* output, uint32_t* outputLength);
NXEXPORT int32_t NXAPI NxSSCI2CPowerOff(NX_HANDLE device);
/* The I2C read returns its length by pointer, while the matching write takes dataLength by value. */
NXEXPORT int32_t NXAPI NxSSCI2CReadData(NX_HANDLE device, uint32_t p1, uint32_t p2, uint32_t address,
                                        uint32_t length, uint32_t p5, uint8_t* output,
                                        uint32_t* outputLength);
NXEXPORT int32_t NXAPI NxSSCI2CWriteData(NX_HANDLE device, uint32_t p1, uint32_t p2, uint32_t address,
                                         uint32_t length, uint32_t p5, uint8_t* data,
                                         uint32_t dataLength);
NXEXPORT int32_t NXAPI NxSSCI2CSetParameter(NX_HANDLE device, uint32_t p1, uint32_t value, uint32_t p3);
NXEXPORT int32_t NXAPI NxSSCSlePowerOn(NX_HANDLE device, uint32_t p1, uint32_t p2, uint32_t p3,
                                       uint8_t* output, uint32_t* outputLength);
NXEXPORT int32_t NXAPI NxSSCSlePowerOff(NX_HANDLE device);
/* Unlike the I2C exports, the memory-card reads and writes on this slot take a single leading
   parameter before the address. */
NXEXPORT int32_t NXAPI NxSSCSleReadData(NX_HANDLE device, uint32_t p1, uint32_t address, uint32_t length,
                                        uint32_t p4, uint8_t* output, uint32_t* outputLength);
NXEXPORT int32_t NXAPI NxSSCSleWriteData(NX_HANDLE device, uint32_t p1, uint32_t address, uint32_t length,
                                         uint8_t* data, uint32_t dataLength);

#ifdef __cplusplus
}
#endif

#endif /* ORDWEN_ORDWEN_H */
