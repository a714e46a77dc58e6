// The emulator's request trace (DIR/trace.log), read back: one entry per
// request, its key=value fields split out.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"

// One request as the emulator logged it; keys and values as written, with the
// hexadecimal values of code= and cdb= lower-cased, since either case may be
// written.
struct TraceLine {
    std::string raw;
    std::map<std::string, std::string> fields;

    std::string Get(const std::string& key) const {
        auto it = fields.find(key);
        return it == fields.end() ? std::string("<missing>") : it->second;
    }
};

inline std::string LowerText(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The lines of `world`/trace.log; empty when the file does not exist yet.
inline std::vector<TraceLine> ReadTrace(const std::filesystem::path& world) {
    std::vector<TraceLine> lines;
    std::istringstream text(ReadFileText(world / "trace.log"));
    std::string line;
    while (std::getline(text, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        TraceLine parsed;
        parsed.raw = line;
        std::istringstream tokens(line);
        std::string token;
        while (tokens >> token) {
            const size_t equals = token.find('=');
            if (equals == std::string::npos) continue;
            std::string key = token.substr(0, equals);
            std::string value = token.substr(equals + 1);
            if (key == "code" || key == "cdb") value = LowerText(value);
            parsed.fields.emplace(std::move(key), std::move(value));
        }
        lines.push_back(std::move(parsed));
    }
    return lines;
}

// The lines after the first `mark` ones.
inline std::vector<TraceLine> ReadTraceSince(const std::filesystem::path& world, size_t mark) {
    std::vector<TraceLine> lines = ReadTrace(world);
    if (mark >= lines.size()) return {};
    return std::vector<TraceLine>(lines.begin() + static_cast<std::ptrdiff_t>(mark), lines.end());
}
