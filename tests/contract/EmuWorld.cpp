/*
 * Runs the emulator's command line against one world directory and reads back what it reports.
 * Every operation goes through Run, which overwrites m_stdout and m_stderr. AddReader and Show
 * therefore parse the output of their own run, and LastStderr describes only the latest one. Trace
 * reading and the hex helpers work on the directory and on bytes without running the emulator.
 */
#include "EmuWorld.h"

#include <sstream>

#ifndef ORDWEN_EMU_PATH
#error "ORDWEN_EMU_PATH must name the emulator's command-line program"
#endif

namespace fs = std::filesystem;

// The world starts as an empty directory, so the library finds no readers
// until a test adds them.
CEmuWorld::CEmuWorld() : m_emu(BuildTreePath(ORDWEN_EMU_PATH), m_root.Path() / "world") {
    // m_emu's initializer uses m_root.Path(), which works because m_root is declared, and so
    // constructed, before m_emu.
    fs::create_directory(m_emu.Dir());
}

int CEmuWorld::Run(const std::string& verb, const std::string& arguments) {
    return m_emu.Emu(verb, arguments, &m_stdout, &m_stderr);
}

int CEmuWorld::AddReader(const std::string& options) {
    if (Run("add", options) != 0) return -1;
    try {
        // std::stoi reads the leading number and stops at the trailing newline, so "2\n" gives 2.
        // Non-numeric or out-of-range output throws and becomes -1.
        return std::stoi(m_stdout);
    } catch (...) {
        return -1;
    }
}

bool CEmuWorld::AddDisks(const std::string& options) { return Run("add-disk", options) == 0; }

bool CEmuWorld::Fault(int index, const std::string& kind) {
    return Run("fault", std::to_string(index) + " " + kind) == 0;
}

bool CEmuWorld::InstallDriver() { return Run("driver", "install") == 0; }

std::vector<std::string> CEmuWorld::Show() {
    std::vector<std::string> lines;
    if (Run("show") != 0) return lines;
    std::istringstream text(m_stdout);
    std::string line;
    while (std::getline(text, line)) {
        // Strips a carriage return so CRLF output gives the same lines; blank lines are dropped.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

std::vector<uint8_t> CEmuWorld::DumpFlash(int index) {
    const fs::path file = m_root.Path() / ("flash-" + std::to_string(index) + ".bin");
    std::error_code ignored;
    // Removing an earlier dump first keeps a stale file from being read back; the error_code
    // overload does not throw when there is none.
    fs::remove(file, ignored);
    if (Run("dump", std::to_string(index) + " " + Quote(file.u8string())) != 0) return {};
    return ReadFileBytes(file);
}

std::vector<TraceLine> CEmuWorld::Trace() const { return ReadTrace(Dir()); }

std::vector<TraceLine> CEmuWorld::TraceSince(size_t mark) const { return ReadTraceSince(Dir(), mark); }

std::string BytesHex(const uint8_t* data, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        // High nibble first, lower-case digits: 0xEE gives "ee", 0x0A gives "0a".
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
    }
    return text;
}

std::string CdbHex(std::initializer_list<uint8_t> bytes) {
    uint8_t block[16] = {};
    size_t i = 0;
    for (uint8_t b : bytes) {
        // Bytes past the sixteenth are dropped and missing ones stay zero, so {0x00} gives 32 zero
        // digits.
        if (i < sizeof block) block[i++] = b;
    }
    return BytesHex(block, sizeof block);
}
