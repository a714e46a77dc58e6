// Native Linux ports of the firmware tool.
#include "LinuxToolPorts.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "IToolPorts.h"

extern char** environ;

namespace ordwen {
namespace linuxports {
namespace {

constexpr wchar_t kQuote = L'"';
constexpr wchar_t kBackslash = L'\\';

bool IsArgBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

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
// Links followed before a path is taken as it stands (the system's own limit).
constexpr int kMostLinkHops = 40;
constexpr mode_t kPermissionBits = 07777;
constexpr const char kSelfExecutableLink[] = "/proc/self/exe";
// The arguments this process was started with, each ended by a NUL.
constexpr const char kSelfCommandLine[] = "/proc/self/cmdline";

using linuxports::Utf8ToWide;
using linuxports::WideToUtf8;

class CLinuxModulePort final : public IModulePort {
public:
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
        const std::filesystem::path path = std::filesystem::read_symlink(kSelfExecutableLink, error);
        if (error) return std::wstring();
        return Utf8ToWide(path.string());
    }
};

class CLinuxProcessPort final : public IProcessPort {
public:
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
        localtime_r(&now, &local);
        return LocalTime{local.tm_hour, local.tm_min, local.tm_sec};
    }
};

// Opens a plain file for reading. The type is checked before the open, so a
// FIFO or device is never opened (which could block or act on the device),
// and again on the opened file, in case the name was replaced in between.
int OpenPlainFile(const std::string& path, struct stat& info) {
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until `bytes` are in or the file ends; the count actually read.
size_t ReadUpTo(int fd, uint8_t* buffer, size_t bytes, bool& failed) {
    size_t done = 0;
    failed = false;
    while (done < bytes) {
        const ssize_t n = read(fd, buffer + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

constexpr size_t kReadBlockBytes = 64 * 1024;

class CLinuxFilePort final : public IFilePort {
    static inline std::atomic<unsigned> s_temporaryCounter{0};

public:
    bool ReadPlainFile(const std::string& ansiPath, std::string& content) override {
        content.clear();
        struct stat info {};
        const int fd = OpenPlainFile(ansiPath, info);
        if (fd < 0) return false;
        bool failed = false;
        for (;;) {
            const size_t before = content.size();
            content.resize(before + kReadBlockBytes);
            const size_t got =
                ReadUpTo(fd, reinterpret_cast<uint8_t*>(&content[before]), kReadBlockBytes, failed);
            content.resize(before + got);
            if (failed || got < kReadBlockBytes) break;
        }
        close(fd);
        if (failed) content.clear();
        return !failed;
    }
    bool GetPlainFileLength(const std::wstring& path, uint64_t& lengthBytes) override {
        struct stat info {};
        if (stat(WideToUtf8(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
        lengthBytes = static_cast<uint64_t>(info.st_size);
        return true;
    }
    bool ReadPlainFilePrefix(const std::wstring& path, uint8_t* buffer, uint64_t lengthBytes) override {
        struct stat info {};
        const int fd = OpenPlainFile(WideToUtf8(path), info);
        if (fd < 0) return false;
        bool failed = false;
        const bool ok = static_cast<uint64_t>(info.st_size) >= lengthBytes && lengthBytes <= SIZE_MAX &&
                        ReadUpTo(fd, buffer, static_cast<size_t>(lengthBytes), failed) == lengthBytes && !failed;
        close(fd);
        return ok;
    }
    bool GetAttributes(const std::string& ansiPath, uint32_t& attributes) override {
        struct stat info {};
        if (stat(ansiPath.c_str(), &info) != 0) return false;
        // A file the owner cannot write is what the system calls read-only.
        attributes = (info.st_mode & S_IWUSR) ? 0u : kFileAttributeReadOnly;
        return true;
    }
    bool SetAttributes(const std::string& ansiPath, uint32_t attributes) override {
        struct stat info {};
        if (stat(ansiPath.c_str(), &info) != 0) return false;
        mode_t mode = info.st_mode & kPermissionBits;
        if (attributes & kFileAttributeReadOnly) {
            mode &= ~kAllWriteBits;
        } else {
            mode |= S_IWUSR;
        }
        return chmod(ansiPath.c_str(), mode) == 0;
    }
    bool WriteFileAtomically(const std::string& ansiPath, const std::string& content) override {
        if (ansiPath.empty()) return false;
        // A link is followed to the file it names: replacing the link itself
        // would leave its target stale.
        const std::string target = FollowLinks(ansiPath);
        std::string directory = std::filesystem::path(target).parent_path().string();
        if (directory.empty()) directory = ".";
        struct stat existing {};
        const bool targetExists = stat(target.c_str(), &existing) == 0;
        // Only a plain file is replaced; a directory or FIFO in its place is
        // a failed write.
        if (targetExists && !S_ISREG(existing.st_mode)) return false;
        // A rename would replace even a file its owner cannot write; such a
        // file is read-only (see GetAttributes) and is kept, as on Windows.
        if (targetExists && (existing.st_mode & S_IWUSR) == 0) return false;

        // Created the way a new file would be (umask applies); an existing
        // file's owner and permissions are carried over below.
        int fd = -1;
        std::string temporary;
        for (int attempt = 0; attempt < kTemporaryNameAttempts && fd < 0; ++attempt) {
            temporary = target + kTemporarySuffix + std::to_string(getpid()) + "-" +
                        std::to_string(++s_temporaryCounter);
            fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
            if (fd < 0 && errno != EEXIST) break;
        }
        // No file can be made beside it (a folder the user cannot write to):
        // the file itself may still be writable, and is then rewritten in place.
        if (fd < 0) return targetExists && RewriteInPlace(target, content);
        if (targetExists && !CarryOwnerAndMode(fd, existing)) {
            close(fd);
            unlink(temporary.c_str());
            return RewriteInPlace(target, content);
        }

        bool ok = WriteAll(fd, content) && fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
        if (ok) ok = rename(temporary.c_str(), target.c_str()) == 0;
        if (!ok) {
            unlink(temporary.c_str());
            return false;
        }
        // The rename itself must reach the disk before the write counts as done.
        const int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
        if (dirFd >= 0) {
            fsync(dirFd);
            close(dirFd);
        }
        return true;
    }

private:
    // The file a chain of links ends at (the path itself when it is no link).
    // A link to a missing file names the file to create.
    static std::string FollowLinks(const std::string& path) {
        std::string current = path;
        for (int hop = 0; hop < kMostLinkHops; ++hop) {
            struct stat info {};
            if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
            std::error_code error;
            const std::filesystem::path link = std::filesystem::read_symlink(current, error);
            if (error) return current;
            current = (link.is_absolute() ? link : std::filesystem::path(current).parent_path() / link).string();
        }
        return current;
    }

    // The new file takes the old one's owner and permissions. A user who may
    // not give a file to its owner cannot keep the owner this way.
    static bool CarryOwnerAndMode(int fd, const struct stat& existing) {
        if (fchmod(fd, existing.st_mode & kPermissionBits) != 0) return false;
        struct stat created {};
        if (fstat(fd, &created) != 0) return false;
        if (created.st_uid == existing.st_uid && created.st_gid == existing.st_gid) return true;
        if (fchown(fd, existing.st_uid, existing.st_gid) != 0) return false;
        // chown clears the set-id bits; they are set again.
        return fchmod(fd, existing.st_mode & kPermissionBits) == 0;
    }

    // Not crash-safe, but keeps everything about the file; used only where no
    // replacement can be made beside it.
    static bool RewriteInPlace(const std::string& target, const std::string& content) {
        const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return false;
        bool ok = WriteAll(fd, content) && ftruncate(fd, static_cast<off_t>(content.size())) == 0 && fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
        return ok;
    }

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

// Machine-wide locks live as files in the system's lock folder, shared by
// every user; the per-user runtime folder ($XDG_RUNTIME_DIR) would let two
// users update one reader at once. The first of these folders that exists is
// used, always the same one on a given machine, so every process meets the
// same file.
constexpr const char* kLockFolders[] = {"/run/lock", "/tmp"};
constexpr char kLockFileSuffix[] = ".lock";
// Readable by all, so that any user can open the file and lock it.
constexpr mode_t kLockFileMode = 0644;
constexpr int kLockOpenAttempts = 10;

std::string LockFilePath(const std::string& name) {
    for (const char* folder : kLockFolders) {
        struct stat info {};
        if (stat(folder, &info) == 0 && S_ISDIR(info.st_mode)) return std::string(folder) + "/" + name + kLockFileSuffix;
    }
    return std::string();
}

// Opens the lock file, creating it when missing. An existing file is opened
// without O_CREAT: in a sticky shared folder the system may refuse O_CREAT on
// another user's file even when it exists.
int OpenLockFile(const std::string& path) {
    for (int attempt = 0; attempt < kLockOpenAttempts; ++attempt) {
        int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) return fd;
        fd = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kLockFileMode);
        if (fd >= 0) {
            fchmod(fd, kLockFileMode);  // past the umask
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// The descriptor travels in the handle shifted by one, so that descriptor 0
// is not the null handle.
LockHandle HandleOf(int fd) { return reinterpret_cast<LockHandle>(static_cast<intptr_t>(fd) + 1); }
int FdOf(LockHandle handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle) - 1); }

// flock: the system drops the lock when its holder ends in any way, so a
// killed run never leaves the reader locked.
class CLinuxLockPort final : public ILockPort {
public:
    LockAttempt TryTake(const std::string& name, LockHandle& handle) override {
        const std::string path = LockFilePath(name);
        if (path.empty()) return LockAttempt::Failed;
        const int fd = OpenLockFile(path);
        if (fd < 0) return LockAttempt::Failed;
        while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            const bool busy = errno == EWOULDBLOCK;
            close(fd);
            return busy ? LockAttempt::Busy : LockAttempt::Failed;
        }
        handle = HandleOf(fd);
        return LockAttempt::Taken;
    }
    void Release(LockHandle handle) override {
        if (!handle) return;
        const int fd = FdOf(handle);
        flock(fd, LOCK_UN);
        close(fd);
    }
};

class CLinuxTextPort final : public ITextPort {
public:
    std::wstring AnsiToWide(const std::string& text) override { return Utf8ToWide(text); }
    std::string WideToAnsi(const std::wstring& text) override { return WideToUtf8(text); }
};

}  // namespace

std::unique_ptr<IModulePort> CreateNativeModulePort() { return std::make_unique<CLinuxModulePort>(); }
std::unique_ptr<IProcessPort> CreateNativeProcessPort() { return std::make_unique<CLinuxProcessPort>(); }
std::unique_ptr<ITimePort> CreateNativeTimePort() { return std::make_unique<CLinuxTimePort>(); }
std::unique_ptr<IFilePort> CreateNativeFilePort() { return std::make_unique<CLinuxFilePort>(); }
std::unique_ptr<ITextPort> CreateNativeTextPort() { return std::make_unique<CLinuxTextPort>(); }
std::unique_ptr<ILockPort> CreateNativeLockPort() { return std::make_unique<CLinuxLockPort>(); }

}  // namespace ordwen
