// Ports of the firmware tool: module loading, processes, time, files and text.
// Implementations: platform/win32 (the real system), platform/linux (native
// Linux); tests substitute their own (a virtual clock above all).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace ordwen {

using ModuleHandle = void*;

class IModulePort {
public:
    virtual ~IModulePort() = default;
    // Loads a module by full path (LoadLibraryW / dlopen). nullptr on failure.
    virtual ModuleHandle LoadModule(const std::wstring& fullPath) = 0;
    // Looks up an export by name (GetProcAddress / dlsym). nullptr when missing.
    virtual void* GetExport(ModuleHandle module, const char* name) = 0;
    // Releases a module reference (FreeLibrary / dlclose).
    virtual void FreeModule(ModuleHandle module) = 0;
    // Full file name of the running executable (GetModuleFileNameW); empty on failure.
    virtual std::wstring GetExecutablePath() = 0;
};

enum class Wow64Answer {
    Missing,   // IsWow64Process does not exist in the system
    FlagOne,   // the flag came back as exactly 1
    FlagOther  // the call left the flag at anything else
};

class IProcessPort {
public:
    virtual ~IProcessPort() = default;
    // Starts a command line as a new process (the program is taken from the
    // command line, Windows quoting rules) and waits for it without a
    // time-out. True when it was started and has ended.
    virtual bool RunAndWait(const std::wstring& commandLine) = 0;
    // Looks up IsWow64Process at run time and asks it about this process.
    virtual Wow64Answer QueryWow64() = 0;
    // The whole command line as the system reports it (GetCommandLineW).
    virtual std::wstring GetCommandLine() = 0;
};

struct LocalTime {
    int hour;
    int minute;
    int second;
};

class ITimePort {
public:
    virtual ~ITimePort() = default;
    // Blocks the calling thread for the given time (Sleep).
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
    // The local wall-clock time.
    virtual LocalTime Now() = 0;
};

// File attribute bits, as the system reports them.
constexpr uint32_t kFileAttributeReadOnly = 0x1;

class IFilePort {
public:
    virtual ~IFilePort() = default;
    // Attributes of a file; false when it does not exist or cannot be queried.
    virtual bool GetAttributes(const std::string& ansiPath, uint32_t& attributes) = 0;
    // Replaces the attributes of a file; false on failure.
    virtual bool SetAttributes(const std::string& ansiPath, uint32_t attributes) = 0;
    // Replaces a file's whole content so that a crash or power loss leaves
    // either the old or the new file: writes a new temporary file beside it,
    // flushes it to disk, then renames it over the target, which keeps its
    // other attributes. A read-only target (GetAttributes) is refused: its
    // owner clears the attribute first. False when any step fails; the target
    // is then unchanged.
    virtual bool WriteFileAtomically(const std::string& ansiPath, const std::string& content) = 0;
};

class ITextPort {
public:
    virtual ~ITextPort() = default;
    // Converts between the system's ANSI code page and wide text. Characters
    // the code page cannot represent become its default character.
    virtual std::wstring AnsiToWide(const std::string& text) = 0;
    virtual std::string WideToAnsi(const std::wstring& text) = 0;
};

class IAccessHintPort {
public:
    virtual ~IAccessHintPort() = default;
    // Called each time no reader could be opened. When the system shows a
    // reader that this process may not use (no access to its node, or no
    // right to send it vendor commands), writes one hint on standard error,
    // at most once per process; otherwise does nothing.
    virtual void ExplainNoReader() = 0;
};

// The native implementations of the platform being built.
std::unique_ptr<IModulePort> CreateNativeModulePort();
std::unique_ptr<IProcessPort> CreateNativeProcessPort();
std::unique_ptr<ITimePort> CreateNativeTimePort();
std::unique_ptr<IFilePort> CreateNativeFilePort();
std::unique_ptr<ITextPort> CreateNativeTextPort();
std::unique_ptr<IAccessHintPort> CreateNativeAccessHintPort();

}  // namespace ordwen
