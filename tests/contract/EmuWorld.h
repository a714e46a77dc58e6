// An emulated device world in a fresh temporary directory, driven through the
// emulator's command line, and the request trace it records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "EmuTrace.h"
#include "EmulatorWorld.h"
#include "TempDir.h"

class CEmuWorld {
public:
    CEmuWorld();
    CEmuWorld(const CEmuWorld&) = delete;
    CEmuWorld& operator=(const CEmuWorld&) = delete;

    const std::filesystem::path& Dir() const { return m_emu.Dir(); }
    std::string DirString() const { return Dir().u8string(); }
    // Points the library of this process at this world.
    void UseForThisProcess() const { m_emu.UseForThisProcess(); }

    // Runs "ordwen-emu <verb> DIR <arguments>"; the arguments are placed as
    // given (quote paths with Quote). Returns the exit status; stdout and
    // stderr are kept.
    int Run(const std::string& verb, const std::string& arguments = "");
    const std::string& LastStdout() const { return m_stdout; }
    const std::string& LastStderr() const { return m_stderr; }

    // "add DIR <options>": the index of the new reader, or -1 on failure.
    int AddReader(const std::string& options = "");
    // "add-disk DIR <options>": true on success.
    bool AddDisks(const std::string& options = "");
    // "fault DIR INDEX <kind>": true on success.
    bool Fault(int index, const std::string& kind);
    bool InstallDriver();
    // One line per reader as "show" prints it.
    std::vector<std::string> Show();
    // The reader's whole flash as "dump" writes it; empty on failure.
    std::vector<uint8_t> DumpFlash(int index);

    // Lines of DIR/trace.log (empty when the file does not exist yet).
    std::vector<TraceLine> Trace() const;
    size_t TraceMark() const { return Trace().size(); }
    std::vector<TraceLine> TraceSince(size_t mark) const;

private:
    CTempDir m_root;        // the world and the command line's scratch files
    CEmulatorWorld m_emu;   // the world in m_root
    std::string m_stdout;
    std::string m_stderr;
};

// A command block as the trace writes it: 16 bytes, 32 lower-case hex digits,
// the bytes not given are zero.
std::string CdbHex(std::initializer_list<uint8_t> bytes);
std::string BytesHex(const uint8_t* data, size_t length);
