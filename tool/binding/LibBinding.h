// The tool's one binding to the reader access library: the loaded module, the
// bound entry points, the open reader, and the image about to be written.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "IToolPorts.h"
#include "ordwen/Ordwen.h"

// File name of the library beside the tool; it is always loaded by full path.
#ifdef _WIN32
constexpr const wchar_t kOrdwenLibraryFileName[] = L"Ordwen.dll";
#else
constexpr const wchar_t kOrdwenLibraryFileName[] = L"libOrdwen.so";
#endif

// Number of entry points the binding looks up, and their names in lookup order
// (which differs from the order of the fields below).
constexpr int kBoundExportCount = 33;
extern const char* const kBoundExportNames[kBoundExportCount];

constexpr size_t kInquiryLength = 36;
constexpr size_t kStatusLength = 16;
constexpr size_t kResetRomBufferLength = 16;
// Status byte 14, bit 0: the reader can be written through the SCSI route.
constexpr size_t kStatusScsiDownByte = 14;
constexpr uint8_t kStatusScsiDownBit = 0x01;
// The reader's watchdog enable bit lives in internal memory.
constexpr uint32_t kWatchdogAddress = 0xFE3A;
constexpr uint8_t kWatchdogEnableBit = 0x01;
constexpr uint32_t kWatchdogByteCount = 1;
// Pause after a close that follows a reset, before the reader is asked again.
constexpr std::chrono::milliseconds kPauseAfterReset{128};

class CLibBinding {
public:
    using PfnOpen = decltype(&NxOpenVelUsbDisk);
    using PfnClose = decltype(&NxClose);
    using PfnReadStatus = decltype(&NxReadStatus);
    using PfnInquiry = decltype(&NxInquiry);
    using PfnResetRom = decltype(&NxResetRom);
    using PfnSwReset = decltype(&NxSwReset);
    using PfnWriteFlash = decltype(&NxWriteFlash);
    using PfnReadFlash = decltype(&NxReadFlash);
    using PfnEraseFlash = decltype(&NxEraseFlash);
    using PfnRst2FlashCode = decltype(&NxRst2FlashCode);
    using PfnReadMem = decltype(&NxReadMem);
    using PfnWriteMem = decltype(&NxWriteMem);
    using PfnGetLunDrive = decltype(&NxGetLunDrive);
    using PfnDmGetPID = decltype(&NxDmGetPID);
    using PfnDmNoArg = decltype(&NxDmEraseFlash);
    using PfnDmFrame = decltype(&NxDmWriteFlashWithRetry);
    using PfnSleInit = decltype(&NxSleInit);
    using PfnSleGetCardType = decltype(&NxSleGetCardType);
    using PfnSleData = decltype(&NxSle4442Read);
    using PfnSle4442Psc = decltype(&NxSle4442VerifyPSC);
    using PfnSle4428Psc = decltype(&NxSle4428VerifyPSC);

    // Fields in the order the binding has always kept them.
    ordwen::ModuleHandle m_hModule = nullptr;
    NX_HANDLE m_hDevice = 0;
    PfnOpen m_pfnNxOpenVelUsbDisk = nullptr;
    PfnOpen m_pfnNxOpenVelUsbStor = nullptr;
    PfnClose m_pfnNxClose = nullptr;
    PfnReadStatus m_pfnNxReadStatus = nullptr;
    PfnInquiry m_pfnNxInquiry = nullptr;
    PfnResetRom m_pfnNxResetRom = nullptr;
    PfnSwReset m_pfnNxSwReset = nullptr;
    PfnWriteFlash m_pfnNxWriteFlash = nullptr;
    PfnReadFlash m_pfnNxReadFlash = nullptr;
    PfnEraseFlash m_pfnNxEraseFlash = nullptr;
    PfnRst2FlashCode m_pfnNxRst2FlashCode = nullptr;
    PfnReadMem m_pfnNxReadMem = nullptr;
    PfnWriteMem m_pfnNxWriteMem = nullptr;
    PfnGetLunDrive m_pfnNxGetLunDrive = nullptr;
    PfnDmGetPID m_pfnNxDmGetPID = nullptr;
    PfnDmNoArg m_pfnNxDmEraseFlash = nullptr;
    PfnDmFrame m_pfnNxDmWriteFlashWithRetry = nullptr;
    PfnDmFrame m_pfnNxDmVerifyFlashWithRetry = nullptr;
    PfnDmFrame m_pfnNxDmWriteFlash = nullptr;
    PfnDmFrame m_pfnNxDmVerifyFlash = nullptr;
    PfnDmNoArg m_pfnNxDmResetFlash = nullptr;
    PfnDmNoArg m_pfnNxDmResetRom = nullptr;
    PfnSleInit m_pfnNxSleInit = nullptr;
    PfnSleInit m_pfnNxSleUninit = nullptr;
    PfnSleGetCardType m_pfnNxSleGetCardType = nullptr;
    PfnSleData m_pfnNxSle4442Read = nullptr;
    PfnSleData m_pfnNxSle4442Write = nullptr;
    PfnSle4442Psc m_pfnNxSle4442VerifyPSC = nullptr;
    PfnSle4442Psc m_pfnNxSle4442ChangePSC = nullptr;
    PfnSleData m_pfnNxSle4428Read = nullptr;
    PfnSleData m_pfnNxSle4428Write = nullptr;
    PfnSle4428Psc m_pfnNxSle4428VerifyPSC = nullptr;
    PfnSle4442Psc m_pfnNxSle4428ChangePSC = nullptr;
    std::wstring m_strFwPath;
    uint8_t m_eraseFlag = 1;
    uint8_t* m_pFwData = nullptr;  // C run-time heap block owned by the binding
    uint32_t m_fwSize = 0;
    uint8_t m_inquiry[kInquiryLength] = {};

    CLibBinding() = default;
    ~CLibBinding();
    CLibBinding(const CLibBinding&) = delete;
    CLibBinding& operator=(const CLibBinding&) = delete;

    // Loads the library from the tool's directory by full path; unloads first.
    bool LoadLib();
    // Looks up every entry point; true only when all of them resolved.
    bool BindFunctions();
    // Unloads the library and forgets the reader without closing it.
    void FreeLib();
    void SetFwPath(const std::wstring& path);
    // Reads the whole image file named by the path (tool/firmware).
    bool LoadFwData();
    // Opens the first reader: the vendor storage class first, the disk second.
    bool OpenDevice();
    void CloseDevice();
    bool IsScsiDownSupported();
    void DisableWatchDog();
    int32_t ResetToRom();
    int32_t ResetToFlashCode(uint8_t flag);
    int32_t DmResetFlashAndClose();
    int32_t DmResetRomAndClose();
    // NxDmGetPID into a 32-bit value preset to 0; the product ID is its low 16 bits.
    int32_t DmGetPid(uint16_t& productId);

    bool IsBound() const { return m_pfnNxClose != nullptr; }
    void FreeFwData();
};

// The process's one binding; null until the dialog or silent mode creates it.
extern CLibBinding* g_pLibBinding;
