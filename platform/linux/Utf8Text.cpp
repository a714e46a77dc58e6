// UTF-8, which stands in for the system's ANSI code page on Linux, to wide
// text and back. Shared by the tool's ports and the device backend (device
// paths cross the port as wide text).
#include "Utf8Text.h"

namespace ordwen {
namespace linuxports {
namespace {

constexpr wchar_t kReplacementChar = L'?';
constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kSurrogateFirst = 0xD800;
constexpr char32_t kSurrogateLast = 0xDFFF;
constexpr char32_t kHighSurrogateLast = 0xDBFF;
constexpr char32_t kLowSurrogateFirst = 0xDC00;
constexpr char32_t kSurrogateBase = 0x10000;
constexpr int kSurrogateShift = 10;

// UTF-8 multi-byte sequences: lead byte pattern, total length, and the
// smallest code point the form may carry (anything below is overlong).
struct Utf8Form {
    unsigned char leadMask;
    unsigned char leadTag;
    size_t length;
    char32_t minimum;
};
constexpr Utf8Form kUtf8Forms[] = {
    {0xE0, 0xC0, 2, 0x80},
    {0xF0, 0xE0, 3, 0x800},
    {0xF8, 0xF0, 4, 0x10000},
};
constexpr char32_t kAsciiLimit = 0x80;
constexpr unsigned char kContinuationMask = 0xC0;
constexpr unsigned char kContinuationTag = 0x80;
constexpr unsigned char kContinuationPayload = 0x3F;
constexpr int kContinuationBits = 6;

}  // namespace

std::wstring Utf8ToWide(const std::string& text) {
    std::wstring out;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < kAsciiLimit) {
            out += static_cast<wchar_t>(lead);
            ++i;
            continue;
        }
        const Utf8Form* form = nullptr;
        for (const Utf8Form& candidate : kUtf8Forms) {
            if ((lead & candidate.leadMask) == candidate.leadTag) form = &candidate;
        }
        if (!form) {
            out += kReplacementChar;
            ++i;
            continue;
        }
        char32_t cp = lead & static_cast<unsigned char>(~form->leadMask);
        size_t k = 1;
        for (; k < form->length && i + k < n; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & kContinuationMask) != kContinuationTag) break;
            cp = (cp << kContinuationBits) | (next & kContinuationPayload);
        }
        if (k < form->length || cp < form->minimum || cp > kMaxCodePoint ||
            (cp >= kSurrogateFirst && cp <= kSurrogateLast)) {
            // One replacement per malformed sequence; resynchronise after the
            // bytes that looked like its continuation.
            out += kReplacementChar;
            i += k;
            continue;
        }
        out += static_cast<wchar_t>(cp);
        i += form->length;
    }
    return out;
}

std::string WideToUtf8(const std::wstring& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = static_cast<char32_t>(text[i]);
        if (cp >= kSurrogateFirst && cp <= kHighSurrogateLast && i + 1 < text.size()) {
            const char32_t low = static_cast<char32_t>(text[i + 1]);
            if (low >= kLowSurrogateFirst && low <= kSurrogateLast) {
                cp = kSurrogateBase + ((cp - kSurrogateFirst) << kSurrogateShift) + (low - kLowSurrogateFirst);
                ++i;
            }
        }
        if (cp > kMaxCodePoint || (cp >= kSurrogateFirst && cp <= kSurrogateLast)) {
            out += static_cast<char>(kReplacementChar);
            continue;
        }
        if (cp < kAsciiLimit) {
            out += static_cast<char>(cp);
            continue;
        }
        // The shortest form that holds the code point: the last one whose
        // minimum it reaches.
        const Utf8Form* form = &kUtf8Forms[0];
        for (const Utf8Form& candidate : kUtf8Forms) {
            if (cp >= candidate.minimum) form = &candidate;
        }
        int shift = static_cast<int>(form->length - 1) * kContinuationBits;
        out += static_cast<char>(form->leadTag | (cp >> shift));
        while (shift > 0) {
            shift -= kContinuationBits;
            out += static_cast<char>(kContinuationTag | ((cp >> shift) & kContinuationPayload));
        }
    }
    return out;
}

}  // namespace linuxports
}  // namespace ordwen
