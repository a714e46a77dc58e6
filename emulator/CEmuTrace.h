// DIR/trace.log: one line per request that reaches an emulated reader, so a
// test or a user sees exactly what was sent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace ordwen {
namespace emu {

struct TraceRecord {
    int device = 0;
    uint32_t controlCode = 0;
    const char* form = "ioctl";        // buffered, direct or ioctl
    const uint8_t* cdb = nullptr;      // 16 bytes, or null for a control code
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
