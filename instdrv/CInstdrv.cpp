/*
 * Runs one install request from start to finish. RunInstdrv parses the arguments, makes the INF
 * path absolute and checks the file's head with CheckInfFile. It then asks the port how many
 * present devices carry the hardware ID, and only after that asks the port to update their driver.
 * Each outcome becomes one exit code and one line of text, on out for success and on err for
 * failure. ToUtf8 and FromUtf8 convert by hand between wide strings and UTF-8, for the messages
 * and, outside Windows, for the command line.
 */
#include "CInstdrv.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "CInstdrvCommandLine.h"
#include "InstdrvExitCode.h"

namespace instdrv {
namespace {

// Every driver description begins with this section; the system rejects a
// file without it. Reading only the head keeps a wrong, huge file cheap.
constexpr char kVersionSection[] = "[version]";
// The read below asks for this many bytes and takes what arrives, so a shorter file is read whole.
constexpr std::streamsize kInfHeadBytes = 64 * 1024;
// The UTF-16LE byte-order mark; only a file starting with it is narrowed before the search.
constexpr unsigned char kUtf16LeMark[] = {0xFF, 0xFE};

constexpr char kPrefix[] = "instdrv: ";

// Each byte goes through unsigned char because std::tolower is undefined for negative char values.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The ASCII letters of a UTF-16LE text, enough to find a section name.
std::string NarrowUtf16Le(const std::string& bytes) {
    std::string narrow;
    // Starts after the two-byte mark and takes (low, high) byte pairs. An ASCII character has a
    // zero high byte and keeps its low byte; anything else becomes '?'. For FF FE 5B 00 56 00 the
    // result is "[V". A lone trailing byte is dropped.
    for (size_t i = sizeof kUtf16LeMark; i + 1 < bytes.size(); i += 2) {
        narrow += bytes[i + 1] == 0 ? bytes[i] : '?';
    }
    return narrow;
}

std::string Quoted(const std::wstring& path) { return "\"" + ToUtf8(path) + "\""; }

}  // namespace

std::string ToUtf8(const std::wstring& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Each code point takes 1 to 4 bytes, chosen by its size. For example, U+00E9 takes the
        // two-byte branch: 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
        uint32_t c = static_cast<uint32_t>(text[i]);
        // UTF-16 surrogate pairs, where wchar_t is 16 bits wide.
        if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
            const uint32_t low = static_cast<uint32_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // High D83D with low DE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600; the extra
                // ++i consumes the low unit.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring FromUtf8(const std::string& text) {
    std::wstring out;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the number of continuation bytes; leads 0x80-0xBF and
        // 0xF8-0xFF give -1 and fail below.
        int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
        uint32_t c = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
        // Every continuation byte must lie inside the text and have the form 10xxxxxx. For C3 A9,
        // c starts as 0x03 and becomes (0x03<<6)|0x29 = 0xE9.
        bool ok = extra >= 0 && i + static_cast<size_t>(extra) < text.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) ok = false;
            c = (c << 6) | (next & 0x3F);
        }
        // On failure only the lead byte becomes '?' and decoding resumes at the next byte.
        if (!ok) {
            out += L'?';
            ++i;
            continue;
        }
        i += static_cast<size_t>(extra) + 1;
        // Where wchar_t is 16 bits, code points above U+FFFF are split back into a surrogate pair,
        // the inverse of ToUtf8.
        if (sizeof(wchar_t) == 2 && c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (c >> 10));
            out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<wchar_t>(c);
        }
    }
    return out;
}

std::string CheckInfFile(const std::wstring& path) {
    const std::filesystem::path file(path);
    std::error_code error;
    // The error_code overload does not throw, and a failed status reads as not existing.
    const auto status = std::filesystem::status(file, error);
    if (!std::filesystem::exists(status)) return "it does not exist";
    if (!std::filesystem::is_regular_file(status)) return "it is not a file";
    std::ifstream in(file, std::ios::binary);
    if (!in) return "it cannot be opened";
    std::string head(static_cast<size_t>(kInfHeadBytes), '\0');
    in.read(&head[0], kInfHeadBytes);
    // gcount shrinks the buffer to what actually arrived. A short read sets eof and fail but not
    // bad, so only bad() counts as a read error.
    head.resize(static_cast<size_t>(in.gcount()));
    if (in.bad()) return "it cannot be read";
    if (head.empty()) return "it is empty";
    const bool utf16 = head.size() >= sizeof kUtf16LeMark &&
                       static_cast<unsigned char>(head[0]) == kUtf16LeMark[0] &&
                       static_cast<unsigned char>(head[1]) == kUtf16LeMark[1];
    // Lowercasing lets [Version] in any case match the constant; a match anywhere in the head is
    // enough.
    if (Lower(utf16 ? NarrowUtf16Le(head) : head).find(kVersionSection) == std::string::npos) {
        return "it is not a driver description (no [Version] section)";
    }
    return "";
}

int RunInstdrv(const std::vector<std::wstring>& args, IDriverInstallPort& port, std::ostream& out,
               std::ostream& err) {
    CInstallRequest request;
    std::string problem;
    // Help goes to out with the success code; a usage error prints the parser's phrase and the
    // synopsis on err.
    switch (ParseInstdrvArguments(args, request, problem)) {
    case ParseResult::Help:
        out << InstdrvUsage() << "\n";
        return kExitInstalled;
    case ParseResult::Usage:
        err << kPrefix << "bad command line: " << problem << "; " << InstdrvUsage() << "\n";
        return kExitUsage;
    case ParseResult::Request:
        break;
    }

    // The system wants the INF by its full path.
    std::error_code error;
    // If absolute fails, the path is passed on as given. lexically_normal folds . and .. without
    // touching the disk, so C:\d\..\e\x.inf becomes C:\e\x.inf.
    std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(request.infPath), error);
    const std::wstring infPath = error ? request.infPath : full.lexically_normal().wstring();
    // This UTF-8 copy is only for printed messages; the port receives the wide original.
    const std::string hardwareId = ToUtf8(request.hardwareId);

    // The file is checked before any device is looked at, so a bad path yields exit 3 even when no
    // device is present.
    const std::string infProblem = CheckInfFile(infPath);
    if (!infProblem.empty()) {
        err << kPrefix << "cannot read the driver description " << Quoted(infPath) << ": " << infProblem << "\n";
        return kExitInfUnreadable;
    }

    int count = 0;
    if (!port.CountPresentDevices(request.hardwareId, count, problem)) {
        err << kPrefix << "cannot list the devices: " << problem << "\n";
        return kExitInstallFailed;
    }
    // With no matching device, the port's UpdateDriver is never called.
    if (count == 0) {
        err << kPrefix << "no present device has the hardware ID " << hardwareId << "\n";
        return kExitNoDevice;
    }

    const CUpdateOutcome outcome = port.UpdateDriver(request.hardwareId, infPath);
    const char* restart = outcome.restartNeeded ? "; restart the computer to finish" : "";
    switch (outcome.result) {
    case UpdateResult::Installed:
        out << kPrefix << "installed the driver from " << Quoted(infPath) << " for " << count
            << " device(s) with the hardware ID " << hardwareId << restart << "\n";
        return kExitInstalled;
    case UpdateResult::AlreadyCurrent:
        out << kPrefix << "the device(s) with the hardware ID " << hardwareId
            << " already have this driver or a newer one" << restart << "\n";
        return kExitInstalled;
    case UpdateResult::NoDevice:
        // The device left between the search and the installation.
        err << kPrefix << "no present device has the hardware ID " << hardwareId << "\n";
        return kExitNoDevice;
    case UpdateResult::InfUnreadable:
        err << kPrefix << "the system cannot use the driver description " << Quoted(infPath) << ": "
            << outcome.detail << "\n";
        return kExitInfUnreadable;
    case UpdateResult::Failed:
        break;
    }
    // Failed, and any result the switch does not return on, ends here with exit 1.
    err << kPrefix << "installing the driver for " << hardwareId << " failed: " << outcome.detail << "\n";
    return kExitInstallFailed;
}

}  // namespace instdrv
