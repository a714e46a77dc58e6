// Native Linux ports of the firmware tool.
#include "LinuxToolPorts.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "IToolPorts.h"

// The current environment, handed unchanged to every spawned program.
extern char** environ;

namespace ordwen {
namespace linuxports {
namespace {

constexpr wchar_t kQuote = L'"';
constexpr wchar_t kBackslash = L'\\';

bool IsArgBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

// Splits a line by Windows argv rules. The program name ends at the first blank outside quotes. In
// later arguments, 2n backslashes before a quote give n backslashes and toggle quoting, 2n+1 give
// n backslashes and a literal quote, and backslashes elsewhere stay as they are. For example, x "a
// b" c\\"d" yields x, a b and c\d.
std::vector<std::wstring> SplitWindowsCommandLine(const std::wstring& commandLine) {
    std::vector<std::wstring> args;
    size_t i = 0;
    const size_t n = commandLine.size();

    // The program name: quotes group, backslashes are plain characters.
    std::wstring program;
    bool inQuotes = false;
    while (i < n && (inQuotes || !IsArgBlank(commandLine[i]))) {
        if (commandLine[i] == kQuote) {
            inQuotes = !inQuotes;
        } else {
            program += commandLine[i];
        }
        ++i;
    }
    // An empty line yields no arguments. A line of only blanks still yields one empty program
    // name, which RunAndWait rejects.
    if (n == 0) return args;
    args.push_back(program);

    for (;;) {
        while (i < n && IsArgBlank(commandLine[i])) ++i;
        if (i >= n) break;
        std::wstring arg;
        inQuotes = false;
        while (i < n && (inQuotes || !IsArgBlank(commandLine[i]))) {
            size_t backslashes = 0;
            while (i < n && commandLine[i] == kBackslash) {
                ++backslashes;
                ++i;
            }
            if (i < n && commandLine[i] == kQuote) {
                arg.append(backslashes / 2, kBackslash);
                if (backslashes % 2 == 1) {
                    arg += kQuote;
                    ++i;
                } else if (inQuotes && i + 1 < n && commandLine[i + 1] == kQuote) {
                    // "" inside quotes is one literal quote.
                    arg += kQuote;
                    i += 2;
                } else {
                    inQuotes = !inQuotes;
                    ++i;
                }
            } else {
                // Backslashes not before a quote are literal. The next character is taken only if
                // it still belongs to this argument, so a run of backslashes at the end closes the
                // argument cleanly.
                arg.append(backslashes, kBackslash);
                if (i < n && (inQuotes || !IsArgBlank(commandLine[i]))) {
                    arg += commandLine[i];
                    ++i;
                }
            }
        }
        args.push_back(arg);
    }
    return args;
}

std::wstring QuoteWindowsArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring quoted(1, kQuote);
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == kBackslash) {
            ++backslashes;
            continue;
        }
        if (c == kQuote) {
            quoted.append(backslashes * 2 + 1, kBackslash);
        } else {
            quoted.append(backslashes, kBackslash);
        }
        quoted += c;
        backslashes = 0;
    }
    // Backslashes before the closing quote must not escape it.
    quoted.append(backslashes * 2, kBackslash);
    quoted += kQuote;
    return quoted;
}


}  // namespace linuxports

namespace {

constexpr mode_t kAllWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t kNewFileMode = 0666;
constexpr char kTemporarySuffix[] = ".tmp";
constexpr int kTemporaryNameAttempts = 100;
// All permission bits, setuid, setgid and sticky included, so SetAttributes and
// WriteFileAtomically carry them over.
constexpr mode_t kPermissionBits = 07777;
constexpr const char kSelfExecutableLink[] = "/proc/self/exe";
// The arguments this process was started with, each ended by a NUL.
constexpr const char kSelfCommandLine[] = "/proc/self/cmdline";

using linuxports::Utf8ToWide;
using linuxports::WideToUtf8;

class CLinuxModulePort final : public IModulePort {
public:
    // RTLD_NOW makes an unresolved symbol fail the load itself rather than a later call, and
    // RTLD_LOCAL keeps the module's symbols out of the global lookup.
    ModuleHandle LoadModule(const std::wstring& fullPath) override {
        return dlopen(WideToUtf8(fullPath).c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    void* GetExport(ModuleHandle module, const char* name) override {
        if (!module || !name) return nullptr;
        return dlsym(module, name);
    }
    void FreeModule(ModuleHandle module) override {
        if (module) dlclose(module);
    }
    std::wstring GetExecutablePath() override {
        std::error_code error;
        // The kernel's link to the running binary; any error reading it gives an empty path.
        const std::filesystem::path path = std::filesystem::read_symlink(kSelfExecutableLink, error);
        if (error) return std::wstring();
        return Utf8ToWide(path.string());
    }
};

class CLinuxProcessPort final : public IProcessPort {
public:
    // Spawns argv[0], searched on PATH, and waits for it, retrying the wait when a signal
    // interrupts it. The result is true once the child is reaped, whatever its exit status. It is
    // false for a line without a program, a failed spawn or any other wait error.
    bool RunAndWait(const std::wstring& commandLine) override {
        const std::vector<std::wstring> wideArgs = linuxports::SplitWindowsCommandLine(commandLine);
        if (wideArgs.empty() || wideArgs[0].empty()) return false;
        std::vector<std::string> args;
        for (const std::wstring& arg : wideArgs) args.push_back(WideToUtf8(arg));
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return false;
        }
        return true;
    }
    Wow64Answer QueryWow64() override { return Wow64Answer::Missing; }
    // Rebuilds one Windows-style line from the NUL-separated arguments. The program name gets
    // quotes only when it holds a blank; the others go through QuoteWindowsArgument. The trailing
    // NUL ends the loop without adding an empty argument, so a, NUL, b c, NUL becomes a "b c".
    std::wstring GetCommandLine() override {
        std::ifstream in(kSelfCommandLine, std::ios::binary);
        const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::wstring line;
        size_t start = 0;
        bool first = true;
        while (start < raw.size()) {
            size_t end = raw.find('\0', start);
            if (end == std::string::npos) end = raw.size();
            const std::wstring arg = Utf8ToWide(raw.substr(start, end - start));
            if (!first) line += L' ';
            if (first) {
                // The program name takes no escapes, only quotes around blanks.
                line += arg.find_first_of(L" \t") == std::wstring::npos ? arg : L"\"" + arg + L"\"";
            } else {
                line += linuxports::QuoteWindowsArgument(arg);
            }
            first = false;
            start = end + 1;
        }
        return line;
    }
};

class CLinuxTimePort final : public ITimePort {
public:
    void Sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
    LocalTime Now() override {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        // localtime_r fills a local struct instead of the buffer that localtime shares between
        // calls, and only hour, minute and second are kept.
        localtime_r(&now, &local);
        return LocalTime{local.tm_hour, local.tm_min, local.tm_sec};
    }
};

class CLinuxFilePort final : public IFilePort {
    // Shared by every file port, so each call in this process builds a different temporary name;
    // O_EXCL still guards against clashes with other files.
    static inline std::atomic<unsigned> s_temporaryCounter{0};

public:
    bool GetAttributes(const std::string& ansiPath, uint32_t& attributes) override {
        struct stat info {};
        // A failed stat returns false and leaves attributes as the caller set them.
        if (stat(ansiPath.c_str(), &info) != 0) return false;
        // A file the owner cannot write is what the system calls read-only.
        attributes = (info.st_mode & S_IWUSR) ? 0u : kFileAttributeReadOnly;
        return true;
    }
    bool SetAttributes(const std::string& ansiPath, uint32_t attributes) override {
        struct stat info {};
        if (stat(ansiPath.c_str(), &info) != 0) return false;
        mode_t mode = info.st_mode & kPermissionBits;
        // Setting read-only clears write for owner, group and others. Clearing it adds only the
        // owner's write bit, so 0444 becomes 0644.
        if (attributes & kFileAttributeReadOnly) {
            mode &= ~kAllWriteBits;
        } else {
            mode |= S_IWUSR;
        }
        return chmod(ansiPath.c_str(), mode) == 0;
    }
    bool WriteFileAtomically(const std::string& ansiPath, const std::string& content) override {
        if (ansiPath.empty()) return false;
        const std::filesystem::path target(ansiPath);
        std::filesystem::path directory = target.parent_path();
        if (directory.empty()) directory = ".";
        // A rename would replace even a file its owner cannot write; such a
        // file is read-only (see GetAttributes) and is kept, as on Windows.
        struct stat existing {};
        const bool targetExists = stat(ansiPath.c_str(), &existing) == 0;
        if (targetExists && (existing.st_mode & S_IWUSR) == 0) return false;

        // Created the way a new file would be (umask applies); an existing
        // file's permissions are carried over below.
        int fd = -1;
        std::string temporary;
        // Tries up to kTemporaryNameAttempts names of the form target.tmp<pid>-<count>. A name
        // that already exists moves on to the next; any other open error ends the write at once.
        for (int attempt = 0; attempt < kTemporaryNameAttempts && fd < 0; ++attempt) {
            temporary = ansiPath + kTemporarySuffix + std::to_string(getpid()) + "-" +
                        std::to_string(++s_temporaryCounter);
            fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
            if (fd < 0 && errno != EEXIST) return false;
        }
        if (fd < 0) return false;

        bool ok = true;
        // The new file takes the existing target's permission bits, so replacing it keeps its
        // mode.
        if (targetExists) ok = fchmod(fd, existing.st_mode & kPermissionBits) == 0;

        // The content is synced before the rename, so the name never points at unwritten data.
        // close runs even after a failed write, and every failure removes the temporary file and
        // leaves the target untouched.
        ok = ok && WriteAll(fd, content) && fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
        if (ok) ok = rename(temporary.c_str(), ansiPath.c_str()) == 0;
        if (!ok) {
            unlink(temporary.c_str());
            return false;
        }
        // The rename itself must reach the disk before the write counts as done.
        const int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
        // A directory that cannot be opened or synced does not fail the write, since the rename
        // has already happened.
        if (dirFd >= 0) {
            fsync(dirFd);
            close(dirFd);
        }
        return true;
    }

private:
    // Loops over partial writes and retries on EINTR; any other error stops with false.
    static bool WriteAll(int fd, const std::string& content) {
        size_t written = 0;
        while (written < content.size()) {
            const ssize_t n = write(fd, content.data() + written, content.size() - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            written += static_cast<size_t>(n);
        }
        return true;
    }
};

class CLinuxTextPort final : public ITextPort {
public:
    // Narrow text is treated as UTF-8 in both directions.
    std::wstring AnsiToWide(const std::string& text) override { return Utf8ToWide(text); }
    std::string WideToAnsi(const std::wstring& text) override { return WideToUtf8(text); }
};

}  // namespace

std::unique_ptr<IModulePort> CreateNativeModulePort() { return std::make_unique<CLinuxModulePort>(); }
std::unique_ptr<IProcessPort> CreateNativeProcessPort() { return std::make_unique<CLinuxProcessPort>(); }
std::unique_ptr<ITimePort> CreateNativeTimePort() { return std::make_unique<CLinuxTimePort>(); }
std::unique_ptr<IFilePort> CreateNativeFilePort() { return std::make_unique<CLinuxFilePort>(); }
std::unique_ptr<ITextPort> CreateNativeTextPort() { return std::make_unique<CLinuxTextPort>(); }

}  // namespace ordwen
