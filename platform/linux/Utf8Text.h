// UTF-8 to wide text and back: UTF-8 stands in for the ANSI code page on
// Linux, and device paths cross the device port as wide text.
#pragma once

#include <string>

namespace ordwen {
namespace linuxports {

// Each malformed sequence or unrepresentable character becomes '?'.
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

}  // namespace linuxports
}  // namespace ordwen
