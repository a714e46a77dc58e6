// The tool's ports on the real system: module loading, processes, time,
// files and ANSI/wide text conversion.
#include "Win32Api.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "IToolPorts.h"

namespace ordwen {
namespace {

// GetModuleFileNameW truncates silently to the buffer; start at the classic
// path limit and grow up to the longest path the system accepts.
constexpr DWORD kInitialPathChars = MAX_PATH;
constexpr DWORD kLongestPathChars = 32768;

constexpr wchar_t kTempSuffix[] = L".tmp";
constexpr int kTemporaryNameAttempts = 100;
// Attributes a replaced file keeps; the others are the system's own or, like
// read-only, refused before the write.
constexpr DWORD kCarriedAttributes =
    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

class Win32ModulePort final : public IModulePort {
public:
    ModuleHandle LoadModule(const std::wstring& fullPath) override {
        return reinterpret_cast<ModuleHandle>(LoadLibraryW(fullPath.c_str()));
    }

    void* GetExport(ModuleHandle module, const char* name) override {
        if (!module || !name) return nullptr;
        return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
    }

    void FreeModule(ModuleHandle module) override {
        if (module) FreeLibrary(static_cast<HMODULE>(module));
    }

    std::wstring GetExecutablePath() override {
        for (DWORD capacity = kInitialPathChars; capacity <= kLongestPathChars; capacity *= 2) {
            std::vector<wchar_t> buffer(capacity);
            DWORD length = GetModuleFileNameW(nullptr, buffer.data(), capacity);
            if (length == 0) return std::wstring();
            if (length < capacity) return std::wstring(buffer.data(), length);
        }
        return std::wstring();
    }
};

using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE, PBOOL);

class Win32ProcessPort final : public IProcessPort {
public:
    bool RunAndWait(const std::wstring& commandLine) override {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // CreateProcessW may write into the command line, so it gets a copy.
        std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
        writable.push_back(L'\0');
        if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process)) {
            return false;
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        return true;
    }

    Wow64Answer QueryWow64() override {
        // Older systems lack the function, so it is looked up at run time.
        HMODULE kernel = GetModuleHandleW(L"kernel32");
        if (!kernel) return Wow64Answer::Missing;
        auto isWow64 = reinterpret_cast<IsWow64ProcessFunction>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")));
        if (!isWow64) return Wow64Answer::Missing;
        BOOL flag = 0;
        isWow64(GetCurrentProcess(), &flag);
        return flag == 1 ? Wow64Answer::FlagOne : Wow64Answer::FlagOther;
    }

    std::wstring GetCommandLine() override {
        const wchar_t* line = GetCommandLineW();
        return line ? std::wstring(line) : std::wstring();
    }
};

class Win32TimePort final : public ITimePort {
public:
    void Sleep(std::chrono::milliseconds duration) override {
        // INFINITE is a real value of the system's wait; keep a long pause finite.
        const auto longest = std::chrono::milliseconds(INFINITE - 1);
        auto bounded = std::clamp(duration, std::chrono::milliseconds(0), longest);
        ::Sleep(static_cast<DWORD>(bounded.count()));
    }

    LocalTime Now() override {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        return LocalTime{now.wHour, now.wMinute, now.wSecond};
    }
};

// Everything but a plain file is refused before it is opened (a directory,
// a device such as NUL or COM1); the opened handle is checked as well, which
// catches pipes and names replaced in between.
constexpr DWORD kNotPlainAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
constexpr DWORD kShareWithEveryone = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kReadBlockBytes = 64 * 1024;

HANDLE OpenPlainFile(const std::wstring& path, uint64_t& lengthBytes) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return INVALID_HANDLE_VALUE;
    if ((data.dwFileAttributes & kNotPlainAttributes) != 0) return INVALID_HANDLE_VALUE;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, kShareWithEveryone, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return file;
    LARGE_INTEGER size{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size) || size.QuadPart < 0) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    lengthBytes = static_cast<uint64_t>(size.QuadPart);
    return file;
}

std::wstring AnsiPathToWide(const std::string& ansiPath) {
    const int chars = MultiByteToWideChar(CP_ACP, 0, ansiPath.c_str(), -1, nullptr, 0);
    if (chars <= 1) return std::wstring();
    std::vector<wchar_t> buffer(static_cast<size_t>(chars));
    if (MultiByteToWideChar(CP_ACP, 0, ansiPath.c_str(), -1, buffer.data(), chars) == 0) return std::wstring();
    return std::wstring(buffer.data());
}

// Reads up to `bytes` bytes; the count actually read, or false on a failed read.
bool ReadUpTo(HANDLE file, uint8_t* buffer, uint64_t bytes, uint64_t& done) {
    done = 0;
    while (done < bytes) {
        const DWORD chunk = static_cast<DWORD>(std::min<uint64_t>(bytes - done, kReadBlockBytes));
        DWORD got = 0;
        if (!ReadFile(file, buffer + done, chunk, &got, nullptr)) return false;
        if (got == 0) break;
        done += got;
    }
    return true;
}

class Win32FilePort final : public IFilePort {
    static inline std::atomic<unsigned> s_temporaryCounter{0};

public:
    bool ReadPlainFile(const std::string& ansiPath, std::string& content) override {
        content.clear();
        uint64_t length = 0;
        HANDLE file = OpenPlainFile(AnsiPathToWide(ansiPath), length);
        if (file == INVALID_HANDLE_VALUE) return false;
        bool ok = true;
        for (;;) {
            const size_t before = content.size();
            content.resize(before + kReadBlockBytes);
            uint64_t got = 0;
            ok = ReadUpTo(file, reinterpret_cast<uint8_t*>(&content[before]), kReadBlockBytes, got);
            content.resize(before + static_cast<size_t>(got));
            if (!ok || got < kReadBlockBytes) break;
        }
        CloseHandle(file);
        if (!ok) content.clear();
        return ok;
    }

    bool GetPlainFileLength(const std::wstring& path, uint64_t& lengthBytes) override {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
        if ((data.dwFileAttributes & kNotPlainAttributes) != 0) return false;
        lengthBytes = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        return true;
    }

    bool ReadPlainFilePrefix(const std::wstring& path, uint8_t* buffer, uint64_t lengthBytes) override {
        uint64_t length = 0;
        HANDLE file = OpenPlainFile(path, length);
        if (file == INVALID_HANDLE_VALUE) return false;
        uint64_t got = 0;
        const bool ok = length >= lengthBytes && ReadUpTo(file, buffer, lengthBytes, got) && got == lengthBytes;
        CloseHandle(file);
        return ok;
    }

    bool GetAttributes(const std::string& ansiPath, uint32_t& attributes) override {
        DWORD found = GetFileAttributesA(ansiPath.c_str());
        if (found == INVALID_FILE_ATTRIBUTES) return false;
        attributes = found;
        return true;
    }

    bool SetAttributes(const std::string& ansiPath, uint32_t attributes) override {
        return SetFileAttributesA(ansiPath.c_str(), attributes) != FALSE;
    }

    bool WriteFileAtomically(const std::string& ansiPath, const std::string& content) override {
        const std::wstring target = AnsiPathToWide(ansiPath);
        if (target.empty()) return false;
        // The system refuses to replace a read-only file; the check is made
        // here as well so that every implementation of the system agrees.
        const DWORD existing = GetFileAttributesW(target.c_str());
        const bool targetExists = existing != INVALID_FILE_ATTRIBUTES;
        if (targetExists && (existing & (FILE_ATTRIBUTE_READONLY | kNotPlainAttributes))) return false;
        // A fresh name each time: a file of the user's that happens to bear
        // the temporary name must not be overwritten.
        std::wstring tempPath;
        HANDLE file = INVALID_HANDLE_VALUE;
        DWORD createError = ERROR_SUCCESS;
        for (int attempt = 0; attempt < kTemporaryNameAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
            tempPath = target + kTempSuffix + std::to_wstring(GetCurrentProcessId()) + L"-" +
                       std::to_wstring(++s_temporaryCounter);
            file = CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
            createError = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
            if (file == INVALID_HANDLE_VALUE && createError != ERROR_FILE_EXISTS) break;
        }
        // No file can be made beside it (a folder the user cannot write to):
        // the file itself may still be writable, and is then rewritten in place.
        if (file == INVALID_HANDLE_VALUE) {
            return targetExists && createError == ERROR_ACCESS_DENIED && RewriteInPlace(target, content);
        }
        bool written = WriteAll(file, content) && FlushFileBuffers(file);
        written = CloseHandle(file) && written;
        if (written && targetExists) {
            // ReplaceFileW gives the new file the old one's attributes, owner
            // and security; they are carried over by hand too, for systems
            // whose ReplaceFileW keeps less.
            if ((existing & kCarriedAttributes) != 0) {
                written = SetFileAttributesW(tempPath.c_str(), existing & kCarriedAttributes) != FALSE;
            }
            if (written && ReplaceFileW(target.c_str(), tempPath.c_str(), nullptr, REPLACEFILE_WRITE_THROUGH,
                                        nullptr, nullptr)) {
                return true;
            }
        } else if (written &&
                   MoveFileExW(tempPath.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        DeleteFileW(tempPath.c_str());
        return false;
    }

private:
    // Not crash-safe, but keeps everything about the file; used only where no
    // replacement can be made beside it.
    static bool RewriteInPlace(const std::wstring& target, const std::string& content) {
        HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        bool written = WriteAll(file, content) && SetEndOfFile(file) && FlushFileBuffers(file);
        written = CloseHandle(file) && written;
        return written;
    }

    static bool WriteAll(HANDLE file, const std::string& content) {
        const char* next = content.data();
        size_t remaining = content.size();
        while (remaining > 0) {
            DWORD chunk = static_cast<DWORD>(std::min<size_t>(remaining, MAXDWORD));
            DWORD done = 0;
            if (!WriteFile(file, next, chunk, &done, nullptr) || done == 0) return false;
            next += done;
            remaining -= done;
        }
        return true;
    }
};

// A named mutex in the global namespace is seen by every session of the
// machine. A holder that ends without releasing leaves it abandoned, which the
// next taker receives as its own.
constexpr wchar_t kGlobalNamespace[] = L"Global\\";

class Win32LockPort final : public ILockPort {
public:
    LockAttempt TryTake(const std::string& name, LockHandle& handle) override {
        const std::wstring fullName = kGlobalNamespace + AnsiPathToWide(name);
        HANDLE mutex = CreateMutexW(nullptr, FALSE, fullName.c_str());
        if (!mutex) return LockAttempt::Failed;
        const DWORD waited = WaitForSingleObject(mutex, 0);
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
            handle = mutex;
            return LockAttempt::Taken;
        }
        CloseHandle(mutex);
        return waited == WAIT_TIMEOUT ? LockAttempt::Busy : LockAttempt::Failed;
    }
    void Release(LockHandle handle) override {
        if (!handle) return;
        ReleaseMutex(static_cast<HANDLE>(handle));
        CloseHandle(static_cast<HANDLE>(handle));
    }
};

class Win32TextPort final : public ITextPort {
public:
    // Both conversions stop at the first NUL, as text held in a C string does.
    std::wstring AnsiToWide(const std::string& text) override {
        int chars = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
        if (chars <= 1) return std::wstring();
        std::vector<wchar_t> buffer(static_cast<size_t>(chars));
        if (MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, buffer.data(), chars) == 0) return std::wstring();
        return std::wstring(buffer.data());
    }

    std::string WideToAnsi(const std::wstring& text) override {
        int bytes = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
        if (bytes <= 1) return std::string();
        std::vector<char> buffer(static_cast<size_t>(bytes));
        if (WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, buffer.data(), bytes, nullptr, nullptr) == 0) {
            return std::string();
        }
        return std::string(buffer.data());
    }
};

// The tool runs with the administrator rights its manifest asks for, so
// permission is never why a reader could not be opened.
class Win32AccessHintPort final : public IAccessHintPort {
public:
    void ExplainNoReader() override {}
};

}  // namespace

std::unique_ptr<IModulePort> CreateNativeModulePort() { return std::make_unique<Win32ModulePort>(); }
std::unique_ptr<IProcessPort> CreateNativeProcessPort() { return std::make_unique<Win32ProcessPort>(); }
std::unique_ptr<ITimePort> CreateNativeTimePort() { return std::make_unique<Win32TimePort>(); }
std::unique_ptr<IFilePort> CreateNativeFilePort() { return std::make_unique<Win32FilePort>(); }
std::unique_ptr<ITextPort> CreateNativeTextPort() { return std::make_unique<Win32TextPort>(); }
std::unique_ptr<IAccessHintPort> CreateNativeAccessHintPort() { return std::make_unique<Win32AccessHintPort>(); }
std::unique_ptr<ILockPort> CreateNativeLockPort() { return std::make_unique<Win32LockPort>(); }

}  // namespace ordwen
