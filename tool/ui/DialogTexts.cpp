/*
 * Builds the main dialog's texts from raw values: a program name cut from a path, and revision
 * text made one byte per character.
 */
#include "ui/DialogTexts.h"

#include <cwchar>

#include "firmware/FirmwareImage.h"

namespace {
constexpr int kBitsPerByte = 8;
constexpr uint32_t kByteMask = 0xFF;
constexpr size_t kLineChars = 64;

// Each byte is shown as the character with its code, printable or not.
wchar_t ByteChar(uint32_t value) { return static_cast<wchar_t>(value & kByteMask); }
}  // namespace

std::wstring ProgramNameFromPath(const std::wstring& executablePath) {
    // Example: a path ending in tools\flash.v2.exe gives flash.v2, because only the last slash of
    // either kind and the last dot count.
    const size_t slash = executablePath.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? executablePath : executablePath.substr(slash + 1);
    const size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos) name.erase(dot);
    return name;
}

std::wstring FormatRevisionLine(uint32_t packedRevision, const ordwen::LocalTime& time) {
    std::wstring line;
    // Byte i is shifted down by i times 8 and masked, so 0x34333231 gives the codes 0x31, 0x32,
    // 0x33, 0x34.
    for (size_t i = 0; i < kRevisionLength; ++i) line += ByteChar(packedRevision >> (i * kBitsPerByte));
    wchar_t clock[kLineChars];
    std::swprintf(clock, kLineChars, L"    (Time %02d: %02d: %02d)", time.hour, time.minute, time.second);
    return line + clock;
}

std::wstring FormatDmDoneText(const uint8_t* inquiry) {
    std::wstring text = L"Download Firmware(revision:";
    // The inquiry must hold kRevisionOffset plus kRevisionLength bytes, and nothing is checked
    // here.
    for (size_t i = 0; i < kRevisionLength; ++i) text += ByteChar(inquiry[kRevisionOffset + i]);
    return text + L") Succeed.";
}
