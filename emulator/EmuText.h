// Small text helpers of the emulator: hexadecimal, splitting, case, and the
// narrow/wide conversion of the ASCII paths it builds.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ordwen {
namespace emu {

std::string HexByte(uint8_t value);
// Four digits, most significant first (product IDs).
std::string HexWord(uint16_t value);
std::string HexEncode(const uint8_t* data, size_t length);
bool HexDecode(const std::string& text, std::vector<uint8_t>& out);
// Parses an unsigned number, decimal or with a 0x prefix; false on anything else.
bool ParseUnsigned(const std::string& text, uint64_t& value, bool hexOnly = false);
std::vector<std::string> Split(const std::string& text, char separator);
// Collects the key=value tokens from tokens[first] on into fields (a repeated
// key keeps its last value); false with error set on a token without '='.
bool ParseKeyValues(const std::vector<std::string>& tokens, size_t first,
                    std::map<std::string, std::string>& fields, std::string& error);
std::string ToLowerAscii(std::string text);
std::wstring ToWideAscii(const std::string& text);
std::wstring ToUpperWide(std::wstring text);

}  // namespace emu
}  // namespace ordwen
