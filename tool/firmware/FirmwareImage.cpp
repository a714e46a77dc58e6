#include "firmware/FirmwareImage.h"

#include <cstdlib>

#include "binding/LibBinding.h"
#include "app/ToolPorts.h"
#include "config/ToolConfig.h"
#include "flash/ResultCodes.h"

namespace {

#ifdef _WIN32
constexpr wchar_t kNativeSeparator = L'\\';
constexpr wchar_t kForeignSeparator = L'/';
#else
// The configured path is written for the system the tool was designed on;
// here a backslash is a separator too, and a path from the root is absolute.
constexpr wchar_t kNativeSeparator = L'/';
constexpr wchar_t kForeignSeparator = L'\\';
#endif

// Judged on the path as configured: a colon anywhere makes it absolute, and
// here also a path that starts with "/". A leading backslash does not, even
// where it is turned into "/" below: the configured form is the Windows one.
bool IsAbsolute(const std::wstring& configured) {
    if (configured.find(L':') != std::wstring::npos) return true;
#ifndef _WIN32
    if (!configured.empty() && configured.front() == L'/') return true;
#endif
    return false;
}

// The image's size field is 32 bits wide; a longer file cannot be held.
constexpr uint64_t kLargestImageBytes = UINT32_MAX;

}  // namespace

void ResolveFwPathIn(std::wstring& path, const std::wstring& toolDir) {
    const bool absolute = !path.empty() && IsAbsolute(path);
    for (wchar_t& c : path) {
        if (c == kForeignSeparator) c = kNativeSeparator;
    }
    if (!absolute) path = toolDir + path;
}

void ResolveFwPath(std::wstring& path) { ResolveFwPathIn(path, GetModuleDirW()); }

uint32_t PackRevision(const uint8_t* inquiry) {
    uint32_t packed = 0;
    for (size_t i = 0; i < kRevisionLength; ++i) {
        packed |= static_cast<uint32_t>(inquiry[kRevisionOffset + i]) << (8 * i);
    }
    return packed;
}

std::string RevisionText(uint32_t packedRevision) {
    std::string text;
    for (size_t i = 0; i < kRevisionLength; ++i) {
        text.push_back(static_cast<char>((packedRevision >> (8 * i)) & 0xFFu));
    }
    return text;
}

bool CLibBinding::LoadFwData() {
    if (m_strFwPath.empty()) return false;
    FreeFwData();
    m_fwSize = 0;

    // The file port takes plain files only, so a FIFO or device fails here
    // at once instead of blocking the run or feeding it endless bytes.
    ordwen::IFilePort& files = *ordwen::GetToolPorts().file;
    uint64_t length = 0;
    if (!files.GetPlainFileLength(m_strFwPath, length)) length = 0;
    // Cutting the length to 32 bits would write a different, shorter image
    // and report success.
    if (length > kLargestImageBytes) return false;
    m_fwSize = static_cast<uint32_t>(length);
    if (m_fwSize == 0) return false;
    m_pFwData = static_cast<uint8_t*>(std::malloc(m_fwSize));
    if (!m_pFwData) return false;

    // The file is opened a second time, as the tool always has; one that
    // shrank in between is refused, one that grew is read to the first length.
    if (!files.ReadPlainFilePrefix(m_strFwPath, m_pFwData, m_fwSize)) {
        // A half-read image must never be written to a reader.
        FreeFwData();
        m_fwSize = 0;
        return false;
    }
    return true;
}

CRevisionAnswer ReadRevision(CLibBinding& binding) {
    if (!binding.LoadLib()) return {kResultLoadLibFail, kRevisionFailMarker};
    if (!binding.BindFunctions()) return {kResultLoadFunFail, kRevisionFailMarker};
    if (!binding.OpenDevice()) return {kResultDetectDeviceFail, kRevisionFailMarker};
    uint32_t revision = kRevisionFailMarker;
    if (binding.m_pfnNxInquiry(binding.m_hDevice, binding.m_inquiry, kInquiryLength) == 1) {
        revision = PackRevision(binding.m_inquiry);
    }
    binding.CloseDevice();
    binding.FreeLib();
    return {0, revision};
}
