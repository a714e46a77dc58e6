// Helpers of the native Linux tool ports that carry their own rules: the
// Windows quoting of command lines, and UTF-8, which stands in for the ANSI
// code page on Linux.
#pragma once

#include <string>
#include <vector>

#include "Utf8Text.h"

namespace ordwen {
namespace linuxports {

// Splits a Windows-style command line into arguments the way a Windows
// program's start-up code does: the program name ends at the closing quote
// or the first blank, and takes no escapes; later arguments follow the
// backslash and double-quote rules.
std::vector<std::wstring> SplitWindowsCommandLine(const std::wstring& commandLine);

// Quotes one argument so that SplitWindowsCommandLine gives it back unchanged.
std::wstring QuoteWindowsArgument(const std::wstring& argument);

// UTF-8 to wide and back: Utf8Text.h.

}  // namespace linuxports
}  // namespace ordwen
