#include "firmware/FirmwareImage.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "binding/LibBinding.h"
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

bool IsAbsolute(const std::wstring& path) {
    if (path.find(L':') != std::wstring::npos) return true;
#ifndef _WIN32
    if (!path.empty() && path.front() == kNativeSeparator) return true;
#endif
    return false;
}

// The file-system path of a wide path: as it stands on Windows; elsewhere file
// names are bytes in the encoding the text port converts to (UTF-8 there).
std::filesystem::path ToFsPath(const std::wstring& wide) {
#ifdef _WIN32
    return std::filesystem::path(wide);
#else
    return std::filesystem::path(WideToAnsi(wide));
#endif
}

// Length of the file (the low 32 bits), or nothing when it cannot be opened.
bool QueryFileLength(const std::filesystem::path& path, uint32_t& length) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file.is_open()) return false;
    const std::streamoff end = file.tellg();
    if (end < 0) return false;
    length = static_cast<uint32_t>(static_cast<uint64_t>(end) & 0xFFFFFFFFu);
    return true;
}

}  // namespace

void ResolveFwPathIn(std::wstring& path, const std::wstring& toolDir) {
    for (wchar_t& c : path) {
        if (c == kForeignSeparator) c = kNativeSeparator;
    }
    if (!path.empty() && IsAbsolute(path)) return;
    path = toolDir + path;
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

    const std::filesystem::path path = ToFsPath(m_strFwPath);
    uint32_t size = 0;
    if (!QueryFileLength(path, size)) size = 0;
    m_fwSize = size;
    if (m_fwSize == 0) return false;
    m_pFwData = static_cast<uint8_t*>(std::malloc(m_fwSize));
    if (!m_pFwData) return false;

    // The file is opened a second time, as the tool always has; one that
    // shrank in between is refused, one that grew is read to the first length.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    bool ok = file.is_open();
    if (ok) {
        const std::streamoff end = file.tellg();
        ok = end >= 0 && static_cast<uint64_t>(end) >= m_fwSize;
    }
    if (ok) {
        file.seekg(0);
        file.read(reinterpret_cast<char*>(m_pFwData), static_cast<std::streamsize>(m_fwSize));
        ok = static_cast<uint64_t>(file.gcount()) == m_fwSize;
    }
    if (!ok) {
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
