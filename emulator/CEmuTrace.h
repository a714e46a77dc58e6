// DIR/trace.log: one line per request that reaches an emulated reader, so a
// test or a user sees exactly what was sent.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "ScsiPassThrough.h"

namespace ordwen {
namespace emu {

struct TraceRecord {
    int device = 0;
    uint32_t controlCode = 0;
    const char* form = "ioctl";        // buffered, direct or ioctl
    bool hasCdb = false;               // false for a control code without command block
    std::array<uint8_t, kCdbLength> cdb{};
    const char* direction = "-";       // in, out or -
    uint32_t length = 0;
    uint32_t lun = 0;
    bool ok = false;
    std::string extra;                 // further key=value tokens
};

std::string FormatTraceLine(const TraceRecord& record);
void AppendTrace(const std::filesystem::path& file, const TraceRecord& record);

}  // namespace emu
}  // namespace ordwen
