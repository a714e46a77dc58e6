/*
 * Loads the reader access library from the tool's directory, looks up its entry points by name
 * into the binding's pointer fields, and wraps the reader calls the tool makes. LoadLib must run
 * before BindFunctions. IsBound, a non-null close pointer, gates the device wrappers, so after a
 * failed bind they return false or 0 without calling into the library. FreeLib and the destructor
 * drop the module, the reader handle and the pointers, and the destructor also frees the image
 * buffer.
 */
#include "binding/LibBinding.h"

#include <chrono>
#include <cstdlib>

#include "app/ToolPorts.h"
#include "config/ToolConfig.h"

CLibBinding* g_pLibBinding = nullptr;

// Bind takes names from this table in sequence, so its order must match the order of the Bind
// calls in BindFunctions; swapping either side stores an export in the wrong field.
const char* const kBoundExportNames[kBoundExportCount] = {
    "NxOpenVelUsbDisk",   "NxOpenVelUsbStor",   "NxClose",
    "NxReadStatus",       "NxInquiry",          "NxWriteFlash",
    "NxReadFlash",        "NxEraseFlash",       "NxRst2FlashCode",
    "NxResetRom",         "NxSwReset",          "NxReadMem",
    "NxWriteMem",         "NxSleInit",          "NxSleUninit",
    "NxSleGetCardType",   "NxSle4442Read",      "NxSle4442Write",
    "NxSle4442VerifyPSC", "NxSle4442ChangePSC", "NxSle4428Read",
    "NxSle4428Write",     "NxSle4428VerifyPSC", "NxSle4428ChangePSC",
    "NxGetLunDrive",      "NxDmGetPID",         "NxDmEraseFlash",
    "NxDmWriteFlashWithRetry", "NxDmVerifyFlashWithRetry", "NxDmWriteFlash",
    "NxDmVerifyFlash",    "NxDmResetFlash",     "NxDmResetRom",
};

namespace {

// Runs the lookups strictly in table order, so a tracing module port sees the
// same sequence a real loader would.
class CExportBinder {
public:
    explicit CExportBinder(ordwen::ModuleHandle module) : m_module(module) {}

    template <typename Pfn>
    void Bind(Pfn& slot) {
        // Each call consumes the next name, so the nth Bind receives the nth entry.
        const char* name = kBoundExportNames[m_next++];
        void* address = ordwen::GetToolPorts().module->GetExport(m_module, name);
        slot = reinterpret_cast<Pfn>(address);
        // A missing export still stores null, and binding goes on, so every name is looked up even
        // after a failure.
        if (!address) m_allResolved = false;
    }
    // Also requires exactly kBoundExportCount calls, so dropping a Bind line fails the bind even
    // when every lookup succeeded.
    bool AllResolved() const { return m_allResolved && m_next == kBoundExportCount; }

private:
    ordwen::ModuleHandle m_module;
    int m_next = 0;
    bool m_allResolved = true;
};

// A restart the reader accepted drops it off the bus: its handle is stale and
// it needs a moment before it is asked again. A refused restart leaves it
// open for the caller's next step.
int32_t RestartAndClose(CLibBinding& binding, CLibBinding::PfnDmNoArg restart) {
    // A nonzero result counts as an accepted restart: the handle is closed and the thread sleeps
    // kPauseAfterReset (128 ms); a zero result keeps the handle open.
    const int32_t result = restart(binding.m_hDevice);
    if (result != 0) {
        binding.CloseDevice();
        ordwen::GetToolPorts().time->Sleep(kPauseAfterReset);
    }
    return result;
}

}  // namespace

CLibBinding::~CLibBinding() {
    // The image is freed before the library is unloaded; FreeLib clears the handle without closing
    // it.
    FreeFwData();
    m_strFwPath.clear();
    FreeLib();
}

void CLibBinding::FreeFwData() {
    std::free(m_pFwData);
    m_pFwData = nullptr;
}

bool CLibBinding::LoadLib() {
    // Unloading first keeps a repeated LoadLib from holding two modules, and it also clears the
    // reader handle and every pointer.
    FreeLib();
    const std::wstring fullPath = GetModuleDirW() + kOrdwenLibraryFileName;
    m_hModule = ordwen::GetToolPorts().module->LoadModule(fullPath);
    return m_hModule != nullptr;
}

bool CLibBinding::BindFunctions() {
    // Without a loaded module, nothing is looked up and the fields keep their values.
    if (!m_hModule) return false;
    CExportBinder binder(m_hModule);
    binder.Bind(m_pfnNxOpenVelUsbDisk);
    binder.Bind(m_pfnNxOpenVelUsbStor);
    binder.Bind(m_pfnNxClose);
    binder.Bind(m_pfnNxReadStatus);
    binder.Bind(m_pfnNxInquiry);
    binder.Bind(m_pfnNxWriteFlash);
    binder.Bind(m_pfnNxReadFlash);
    binder.Bind(m_pfnNxEraseFlash);
    binder.Bind(m_pfnNxRst2FlashCode);
    binder.Bind(m_pfnNxResetRom);
    binder.Bind(m_pfnNxSwReset);
    binder.Bind(m_pfnNxReadMem);
    binder.Bind(m_pfnNxWriteMem);
    binder.Bind(m_pfnNxSleInit);
    binder.Bind(m_pfnNxSleUninit);
    binder.Bind(m_pfnNxSleGetCardType);
    binder.Bind(m_pfnNxSle4442Read);
    binder.Bind(m_pfnNxSle4442Write);
    binder.Bind(m_pfnNxSle4442VerifyPSC);
    binder.Bind(m_pfnNxSle4442ChangePSC);
    binder.Bind(m_pfnNxSle4428Read);
    binder.Bind(m_pfnNxSle4428Write);
    binder.Bind(m_pfnNxSle4428VerifyPSC);
    binder.Bind(m_pfnNxSle4428ChangePSC);
    binder.Bind(m_pfnNxGetLunDrive);
    binder.Bind(m_pfnNxDmGetPID);
    binder.Bind(m_pfnNxDmEraseFlash);
    binder.Bind(m_pfnNxDmWriteFlashWithRetry);
    binder.Bind(m_pfnNxDmVerifyFlashWithRetry);
    binder.Bind(m_pfnNxDmWriteFlash);
    binder.Bind(m_pfnNxDmVerifyFlash);
    binder.Bind(m_pfnNxDmResetFlash);
    binder.Bind(m_pfnNxDmResetRom);
    if (!binder.AllResolved()) {
        // A partial table must never be mistaken for a bound library.
        m_pfnNxClose = nullptr;
        // The other pointers keep whatever they resolved to, but IsBound is now false, so no
        // wrapper uses them.
        return false;
    }
    return true;
}

void CLibBinding::FreeLib() {
    if (m_hModule) ordwen::GetToolPorts().module->FreeModule(m_hModule);
    m_hModule = nullptr;
    // The module is already gone, so the handle is dropped without NxClose.
    m_hDevice = 0;
    m_pfnNxOpenVelUsbDisk = nullptr;
    m_pfnNxOpenVelUsbStor = nullptr;
    m_pfnNxClose = nullptr;
    m_pfnNxReadStatus = nullptr;
    m_pfnNxInquiry = nullptr;
    m_pfnNxResetRom = nullptr;
    m_pfnNxSwReset = nullptr;
    m_pfnNxWriteFlash = nullptr;
    m_pfnNxReadFlash = nullptr;
    m_pfnNxEraseFlash = nullptr;
    m_pfnNxRst2FlashCode = nullptr;
    m_pfnNxReadMem = nullptr;
    m_pfnNxWriteMem = nullptr;
    m_pfnNxGetLunDrive = nullptr;
    m_pfnNxDmGetPID = nullptr;
    m_pfnNxDmEraseFlash = nullptr;
    m_pfnNxDmWriteFlashWithRetry = nullptr;
    m_pfnNxDmVerifyFlashWithRetry = nullptr;
    m_pfnNxDmWriteFlash = nullptr;
    m_pfnNxDmVerifyFlash = nullptr;
    m_pfnNxDmResetFlash = nullptr;
    m_pfnNxDmResetRom = nullptr;
    m_pfnNxSleInit = nullptr;
    m_pfnNxSleUninit = nullptr;
    m_pfnNxSleGetCardType = nullptr;
    m_pfnNxSle4442Read = nullptr;
    m_pfnNxSle4442Write = nullptr;
    m_pfnNxSle4442VerifyPSC = nullptr;
    m_pfnNxSle4442ChangePSC = nullptr;
    m_pfnNxSle4428Read = nullptr;
    m_pfnNxSle4428Write = nullptr;
    m_pfnNxSle4428VerifyPSC = nullptr;
    m_pfnNxSle4428ChangePSC = nullptr;
}

void CLibBinding::SetFwPath(const std::wstring& path) { m_strFwPath = path; }

bool CLibBinding::OpenDevice() {
    if (!IsBound()) return false;
    // An open handle is closed first, so a second OpenDevice does not leave the earlier one open.
    if (m_hDevice != 0) {
        m_pfnNxClose(m_hDevice);
        m_hDevice = 0;
    }
    int32_t storIndex = 0;
    NX_HANDLE handle = m_pfnNxOpenVelUsbStor(&storIndex);
    // A zero handle from the storage-class open falls back to the disk open.
    if (handle == 0) {
        int32_t diskIndex = 0;
        handle = m_pfnNxOpenVelUsbDisk(&diskIndex);
    }
    m_hDevice = handle;
    // The library's failure does not say why; the platform may know better.
    if (m_hDevice == 0) ordwen::GetToolPorts().accessHint->ExplainNoReader();
    return m_hDevice != 0;
}

void CLibBinding::CloseDevice() {
    // The pointer check lets CloseDevice run after a failed bind or after FreeLib.
    if (m_hDevice != 0 && m_pfnNxClose) {
        m_pfnNxClose(m_hDevice);
    }
    m_hDevice = 0;
}

bool CLibBinding::IsScsiDownSupported() {
    if (!IsBound()) return false;
    uint8_t status[kStatusLength] = {};
    // A zero result from the status read reports no support. Otherwise, for example, byte 14 =
    // 0x03 has bit 0 set and gives true.
    if (m_pfnNxReadStatus(m_hDevice, status, kStatusLength) == 0) return false;
    return (status[kStatusScsiDownByte] & kStatusScsiDownBit) != 0;
}

void CLibBinding::DisableWatchDog() {
    if (!IsBound()) return;
    uint8_t value = 0;
    // If the read fails, the watchdog is left untouched and nothing is written.
    if (m_pfnNxReadMem(m_hDevice, kWatchdogAddress, kWatchdogByteCount, &value, kWatchdogByteCount) == 0) {
        return;
    }
    // Only the enable bit is cleared; for example, 0x05 becomes 0x04, and the other bits are
    // written back unchanged.
    value = static_cast<uint8_t>(value & ~kWatchdogEnableBit);
    m_pfnNxWriteMem(m_hDevice, kWatchdogAddress, kWatchdogByteCount, &value, kWatchdogByteCount);
}

int32_t CLibBinding::ResetToRom() {
    // When unbound, the wrappers return 0 without touching the reader.
    if (!IsBound()) return 0;
    uint8_t buffer[kResetRomBufferLength] = {};
    return m_pfnNxResetRom(m_hDevice, buffer, kResetRomBufferLength);
}

int32_t CLibBinding::ResetToFlashCode(uint8_t flag) {
    if (!IsBound()) return 0;
    return m_pfnNxRst2FlashCode(m_hDevice, flag);
}

int32_t CLibBinding::DmResetFlashAndClose() {
    if (!IsBound()) return 0;
    // RestartAndClose closes the handle only when the library accepts the restart.
    return RestartAndClose(*this, m_pfnNxDmResetFlash);
}

int32_t CLibBinding::DmResetRomAndClose() {
    if (!IsBound()) return 0;
    return RestartAndClose(*this, m_pfnNxDmResetRom);
}

int32_t CLibBinding::DmGetPid(uint16_t& productId) {
    // The ID is preset to 0, so an unbound binding reports product ID 0.
    productId = 0;
    if (!IsBound()) return 0;
    uint32_t value = 0;
    const int32_t result = m_pfnNxDmGetPID(m_hDevice, reinterpret_cast<uint8_t*>(&value));
    // Only the low 16 bits are kept; for example, a value of 0x00011234 gives 0x1234.
    productId = static_cast<uint16_t>(value & 0xFFFFu);
    return result;
}
