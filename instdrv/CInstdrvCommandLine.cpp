/*
 * Turns the arguments after the program name into a CInstallRequest. It accepts the help switch
 * alone, or exactly the verb update, an INF path and a hardware ID; anything else gets a
 * one-phrase problem and ParseResult::Usage. The request is written only when Request is returned.
 */
#include "CInstdrvCommandLine.h"

#include <cwctype>

namespace instdrv {
namespace {

constexpr wchar_t kVerb[] = L"update";
constexpr size_t kArgumentCount = 3;
// The system's limit for a device instance or hardware ID, without the terminator.
constexpr size_t kMaxHardwareIdLength = 199;

// Only text is lowercased, so expected must already be lowercase. Both strings must end together,
// so UPDATE matches and updates does not.
bool EqualsIgnoringAsciiCase(const std::wstring& text, const wchar_t* expected) {
    size_t i = 0;
    for (; i < text.size() && expected[i] != L'\0'; ++i) {
        wchar_t c = text[i];
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != expected[i]) return false;
    }
    return i == text.size() && expected[i] == L'\0';
}

// The comparison is exact, so --HELP is not a help switch.
bool IsHelp(const std::wstring& arg) { return arg == L"--help" || arg == L"/?" || arg == L"-h"; }

}  // namespace

const char* InstdrvUsage() { return "usage: instdrv update \"<INF path>\" <hardware ID>"; }

ParseResult ParseInstdrvArguments(const std::vector<std::wstring>& args, CInstallRequest& request,
                                  std::string& problem) {
    // Help counts only as the sole argument; next to other arguments it falls through to the count
    // check.
    if (args.size() == 1 && IsHelp(args[0])) return ParseResult::Help;
    if (args.size() != kArgumentCount) {
        problem = args.empty() ? "no arguments" : "expected 3 arguments, got " + std::to_string(args.size());
        return ParseResult::Usage;
    }
    if (!EqualsIgnoringAsciiCase(args[0], kVerb)) {
        problem = "the first argument must be the verb update";
        return ParseResult::Usage;
    }
    // The tool passes the INF path with one space before its closing quote.
    std::wstring infPath = args[1];
    while (!infPath.empty() && infPath.back() == L' ') infPath.pop_back();
    // Trailing spaces were removed just above, so a path made only of spaces ends up empty and is
    // refused here.
    if (infPath.empty()) {
        problem = "the INF path is empty";
        return ParseResult::Usage;
    }
    const std::wstring& hardwareId = args[2];
    if (hardwareId.empty()) {
        problem = "the hardware ID is empty";
        return ParseResult::Usage;
    }
    // 199 characters are still accepted; 200 or more are refused.
    if (hardwareId.size() > kMaxHardwareIdLength) {
        problem = "the hardware ID is longer than " + std::to_string(kMaxHardwareIdLength) + " characters";
        return ParseResult::Usage;
    }
    for (wchar_t c : hardwareId) {
        if (std::iswspace(static_cast<wint_t>(c)) || std::iswcntrl(static_cast<wint_t>(c))) {
            problem = "the hardware ID contains a space or a control character";
            return ParseResult::Usage;
        }
    }
    request.infPath = std::move(infPath);
    request.hardwareId = hardwareId;
    return ParseResult::Request;
}

}  // namespace instdrv
