/*
 * Formats one TraceRecord as a single line of space-separated key=value tokens and appends it to
 * the trace file. The file is reopened for each record.
 */
#include "CEmuTrace.h"

#include <cstdio>
#include <fstream>

#include "EmuText.h"

namespace ordwen {
namespace emu {

std::string FormatTraceLine(const TraceRecord& r) {
    char code[16];
    // The control code is printed in uppercase hex with a 0x prefix.
    std::snprintf(code, sizeof code, "0x%X", r.controlCode);
    // A record without a command block prints "-" in place of the hex bytes.
    const std::string cdb = r.hasCdb ? HexEncode(r.cdb.data(), r.cdb.size()) : std::string("-");
    std::string line = "dev=" + std::to_string(r.device) + " code=" + code + " form=" + r.form + " cdb=" + cdb +
                       " dir=" + r.direction + " len=" + std::to_string(r.length) + " lun=" + std::to_string(r.lun) +
                       " ok=" + (r.ok ? "1" : "0");
    if (!r.extra.empty()) line += " " + r.extra;
    return line;
}

void AppendTrace(const std::filesystem::path& file, const TraceRecord& record) {
    // Append mode keeps earlier lines; an open or write failure is silently ignored.
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << FormatTraceLine(record) << '\n';
}

}  // namespace emu
}  // namespace ordwen
