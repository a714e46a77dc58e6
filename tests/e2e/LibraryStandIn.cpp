// Stands in for the reader access library beside the tool: it exports the
// entry points the tool binds, each answering "nothing there" (0). Built once
// complete and once per left-out name (STAND_IN_OMIT_<name>), so a run can
// show what the tool does with a library that lacks one of them.
#include <cstdint>

#ifdef _WIN32
#define STAND_IN_EXPORT extern "C" __declspec(dllexport)
#else
#define STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Every export of the library is cdecl and returns a pointer-sized handle or a
// 32-bit result; a zero in the full return register is "failed" for both, and
// a cdecl caller cleans up whatever arguments it pushed.
#define STAND_IN_ENTRY(name) \
    STAND_IN_EXPORT std::uintptr_t name() { return 0; }

#ifndef STAND_IN_OMIT_NxOpenVelUsbDisk
STAND_IN_ENTRY(NxOpenVelUsbDisk)
#endif
#ifndef STAND_IN_OMIT_NxOpenVelUsbStor
STAND_IN_ENTRY(NxOpenVelUsbStor)
#endif
#ifndef STAND_IN_OMIT_NxClose
STAND_IN_ENTRY(NxClose)
#endif
#ifndef STAND_IN_OMIT_NxReadStatus
STAND_IN_ENTRY(NxReadStatus)
#endif
#ifndef STAND_IN_OMIT_NxInquiry
STAND_IN_ENTRY(NxInquiry)
#endif
#ifndef STAND_IN_OMIT_NxWriteFlash
STAND_IN_ENTRY(NxWriteFlash)
#endif
#ifndef STAND_IN_OMIT_NxReadFlash
STAND_IN_ENTRY(NxReadFlash)
#endif
#ifndef STAND_IN_OMIT_NxEraseFlash
STAND_IN_ENTRY(NxEraseFlash)
#endif
#ifndef STAND_IN_OMIT_NxRst2FlashCode
STAND_IN_ENTRY(NxRst2FlashCode)
#endif
#ifndef STAND_IN_OMIT_NxResetRom
STAND_IN_ENTRY(NxResetRom)
#endif
#ifndef STAND_IN_OMIT_NxSwReset
STAND_IN_ENTRY(NxSwReset)
#endif
#ifndef STAND_IN_OMIT_NxReadMem
STAND_IN_ENTRY(NxReadMem)
#endif
#ifndef STAND_IN_OMIT_NxWriteMem
STAND_IN_ENTRY(NxWriteMem)
#endif
#ifndef STAND_IN_OMIT_NxSleInit
STAND_IN_ENTRY(NxSleInit)
#endif
#ifndef STAND_IN_OMIT_NxSleUninit
STAND_IN_ENTRY(NxSleUninit)
#endif
#ifndef STAND_IN_OMIT_NxSleGetCardType
STAND_IN_ENTRY(NxSleGetCardType)
#endif
#ifndef STAND_IN_OMIT_NxSle4442Read
STAND_IN_ENTRY(NxSle4442Read)
#endif
#ifndef STAND_IN_OMIT_NxSle4442Write
STAND_IN_ENTRY(NxSle4442Write)
#endif
#ifndef STAND_IN_OMIT_NxSle4442VerifyPSC
STAND_IN_ENTRY(NxSle4442VerifyPSC)
#endif
#ifndef STAND_IN_OMIT_NxSle4442ChangePSC
STAND_IN_ENTRY(NxSle4442ChangePSC)
#endif
#ifndef STAND_IN_OMIT_NxSle4428Read
STAND_IN_ENTRY(NxSle4428Read)
#endif
#ifndef STAND_IN_OMIT_NxSle4428Write
STAND_IN_ENTRY(NxSle4428Write)
#endif
#ifndef STAND_IN_OMIT_NxSle4428VerifyPSC
STAND_IN_ENTRY(NxSle4428VerifyPSC)
#endif
#ifndef STAND_IN_OMIT_NxSle4428ChangePSC
STAND_IN_ENTRY(NxSle4428ChangePSC)
#endif
#ifndef STAND_IN_OMIT_NxGetLunDrive
STAND_IN_ENTRY(NxGetLunDrive)
#endif
#ifndef STAND_IN_OMIT_NxDmGetPID
STAND_IN_ENTRY(NxDmGetPID)
#endif
#ifndef STAND_IN_OMIT_NxDmEraseFlash
STAND_IN_ENTRY(NxDmEraseFlash)
#endif
#ifndef STAND_IN_OMIT_NxDmWriteFlashWithRetry
STAND_IN_ENTRY(NxDmWriteFlashWithRetry)
#endif
#ifndef STAND_IN_OMIT_NxDmVerifyFlashWithRetry
STAND_IN_ENTRY(NxDmVerifyFlashWithRetry)
#endif
#ifndef STAND_IN_OMIT_NxDmWriteFlash
STAND_IN_ENTRY(NxDmWriteFlash)
#endif
#ifndef STAND_IN_OMIT_NxDmVerifyFlash
STAND_IN_ENTRY(NxDmVerifyFlash)
#endif
#ifndef STAND_IN_OMIT_NxDmResetFlash
STAND_IN_ENTRY(NxDmResetFlash)
#endif
#ifndef STAND_IN_OMIT_NxDmResetRom
STAND_IN_ENTRY(NxDmResetRom)
#endif
