// The Windows command-line splitter of the Linux process port: any line
// splits without fault, and its arguments quoted again split back unchanged,
// which is what the port relies on when it rebuilds this process's own line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "LinuxToolPorts.h"

using ordwen::linuxports::QuoteWindowsArgument;
using ordwen::linuxports::SplitWindowsCommandLine;
using ordwen::linuxports::Utf8ToWide;
using ordwen::linuxports::WideToUtf8;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::wstring line = Utf8ToWide(bytes);
    // Decoding is stable: text decoded once encodes and decodes to itself.
    if (Utf8ToWide(WideToUtf8(line)) != line) std::abort();

    const std::vector<std::wstring> args = SplitWindowsCommandLine(line);
    if (args.empty()) return 0;
    // The program name takes quotes around blanks only, no escapes.
    std::wstring rebuilt = args[0].empty() || args[0].find_first_of(L" \t") != std::wstring::npos
                               ? L"\"" + args[0] + L"\""
                               : args[0];
    for (size_t i = 1; i < args.size(); ++i) rebuilt += L" " + QuoteWindowsArgument(args[i]);
    if (SplitWindowsCommandLine(rebuilt) != args) std::abort();
    return 0;
}
