// The library's 72 exports, resolved by name from a module loaded by path.
#pragma once

#include <string>

#include "ordwen/Ordwen.h"

// Every export, in the order of the public header. The list drives the
// function-pointer table below and the lookup that fills it.
#define ORDWEN_EXPORTS(X)                                                                          \
    X(Nx_OpenEx) X(NxOpenUsbDisk) X(NxOpenVelUsbDisk) X(NxOpenVelPcieDisk) X(NxOpenUsbDev)         \
    X(NxOpenVelUsbStor) X(NxOpenVelPcieStor) X(NxOpenSCReader) X(NxClose)                          \
    X(NxTestUnityReady) X(NxInquiry) X(NxReadCapacity) X(NxWrite10) X(NxRead10) X(NxVendorCmd)     \
    X(NxReadPhyReg) X(NxWritePhyReg) X(NxResetRom) X(NxSwReset) X(NxReadStatus) X(NxReadMem)       \
    X(NxWriteMem) X(NxSetScsiOpLun) X(NxGetScsiOpLun)                                               \
    X(NxPpStatus) X(NxClrOcStatus) X(NxBlink) X(NxPpRead10) X(NxPpWrite10) X(NxWriteFlash)         \
    X(NxReadFlash) X(NxEraseFlash) X(NxRst2FlashCode) X(NxReadIMem) X(NxReadPcieHostReg)           \
    X(NxWritePcieHostReg) X(NxReadClkReg) X(NxWriteClkReg)                                          \
    X(NxGetLunDrive) X(NxDmGetPID) X(NxDmEraseFlash) X(NxDmWriteFlashWithRetry)                    \
    X(NxDmVerifyFlashWithRetry) X(NxDmWriteFlash) X(NxDmVerifyFlash) X(NxDmResetFlash)             \
    X(NxDmResetRom) X(NxSCSendVendorCmd)                                                            \
    X(NxGetSameTypeDeviceCounts) X(NxGetPath)                                                       \
    X(NxSleInit) X(NxSleUninit) X(NxSleGetCardType) X(NxSle4442Read) X(NxSle4442Write)             \
    X(NxSle4442VerifyPSC) X(NxSle4442ChangePSC) X(NxSle4428Read) X(NxSle4428Write)                 \
    X(NxSle4428VerifyPSC) X(NxSle4428ChangePSC)                                                     \
    X(NxSSCGetStatus) X(NxSSCSelect) X(NxSSCI2CPowerOn) X(NxSSCI2CPowerOff) X(NxSSCI2CReadData)    \
    X(NxSSCI2CWriteData) X(NxSSCI2CSetParameter) X(NxSSCSlePowerOn) X(NxSSCSlePowerOff)            \
    X(NxSSCSleReadData) X(NxSSCSleWriteData)

struct OrdwenApi {
#define ORDWEN_DECLARE_POINTER(name) decltype(&::name) name = nullptr;
    ORDWEN_EXPORTS(ORDWEN_DECLARE_POINTER)
#undef ORDWEN_DECLARE_POINTER
};

// Loads the library from a full path and binds every export by its name.
// Test code: it calls the operating system's module loader directly.
class CLibraryLoader {
public:
    CLibraryLoader() = default;
    ~CLibraryLoader() { Unload(); }
    CLibraryLoader(const CLibraryLoader&) = delete;
    CLibraryLoader& operator=(const CLibraryLoader&) = delete;

    // False when the module cannot be loaded or an export is missing; the
    // names that could not be resolved are then in MissingExports().
    bool Load(const std::string& path);
    // Frees the module. True when the system no longer holds it afterwards,
    // so the next Load runs the library's attach again.
    bool Unload();
    bool IsLoaded() const { return m_module != nullptr; }

    const OrdwenApi& Api() const { return m_api; }
    const std::string& MissingExports() const { return m_missing; }
    const std::string& LastError() const { return m_error; }

private:
    void* m_module = nullptr;
    std::string m_path;
    OrdwenApi m_api;
    std::string m_missing;
    std::string m_error;
};
