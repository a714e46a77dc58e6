/*
 * Implements the emulator's text helpers: hexadecimal encoding and decoding, unsigned-number
 * parsing, splitting on one separator, collecting key=value tokens, and ASCII case and width
 * conversion. The helpers keep no shared state, and none depends on another except through HexByte
 * and HexValue.
 */
#include "EmuText.h"

namespace ordwen {
namespace emu {

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int kNibbleBits = 4;
constexpr uint8_t kNibbleMask = 0x0F;

// Accepts digits of either case and gives 0 to 15; -1 marks anything else, and callers treat it as
// a rejection of the whole text.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string HexByte(uint8_t value) {
    // The high nibble comes first, so 0x3A gives "3A" in upper case.
    return {kHexDigits[value >> kNibbleBits], kHexDigits[value & kNibbleMask]};
}

std::string HexWord(uint16_t value) {
    constexpr int kByteBits = 8;
    return HexByte(static_cast<uint8_t>(value >> kByteBits)) + HexByte(static_cast<uint8_t>(value));
}

std::string HexEncode(const uint8_t* data, size_t length) {
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) out += HexByte(data[i]);
    return out;
}

bool HexDecode(const std::string& text, std::vector<uint8_t>& out) {
    // An odd length is rejected before out is touched; a bad pair later returns false with out
    // holding only the bytes decoded before it.
    if (text.size() % 2 != 0) return false;
    out.clear();
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<uint8_t>((hi << kNibbleBits) | lo));
    }
    return true;
}

bool ParseUnsigned(const std::string& text, uint64_t& value, bool hexOnly) {
    std::string digits = text;
    bool hex = hexOnly;
    // The prefix counts only when a digit follows it: "0x" alone stays as it is and then fails,
    // because 'x' is neither a decimal nor a hex digit.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
        hex = true;
    }
    constexpr size_t kMaxHexDigits = 16;
    constexpr size_t kMaxDecimalDigits = 19;  // below 2^64 whatever the digits
    constexpr size_t kSerialDigits = 20;       // zero-padded serial numbers
    // Sixteen hex digits always fit in 64 bits; decimal text may have up to 20 characters.
    if (digits.empty() || digits.size() > (hex ? kMaxHexDigits : kSerialDigits)) return false;
    // A twentieth decimal digit is allowed only after a leading zero, so the value has at most 19
    // significant digits, and 19 nines still lie below 2^64.
    if (!hex && digits.size() > kMaxDecimalDigits && digits[0] != '0') return false;
    uint64_t v = 0;
    for (char c : digits) {
        const int d = hex ? HexValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (d < 0) return false;
        v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    }
    value = v;
    return true;
}

// The result always has at least one element: "" gives {""}, "a,,b" gives "a", "", "b", and a
// trailing separator adds a trailing empty string.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return out;
}

bool ParseKeyValues(const std::vector<std::string>& tokens, size_t first,
                    std::map<std::string, std::string>& fields, std::string& error) {
    for (size_t i = first; i < tokens.size(); ++i) {
        const size_t eq = tokens[i].find('=');
        if (eq == std::string::npos) {
            error = "token without '=': " + tokens[i];
            return false;
        }
        // The key or the value may be empty ("=x", "k="), and a later duplicate key overwrites the
        // earlier value.
        fields[tokens[i].substr(0, eq)] = tokens[i].substr(eq + 1);
    }
    return true;
}

std::string ToLowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::wstring ToWideAscii(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    // Each byte is widened as unsigned, so bytes 0x80 to 0xFF become the same numeric wide
    // characters rather than being decoded as multibyte text.
    for (unsigned char c : text) out += static_cast<wchar_t>(c);
    return out;
}

std::wstring ToUpperWide(std::wstring text) {
    for (wchar_t& c : text)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return text;
}

}  // namespace emu
}  // namespace ordwen
