// The tool's ports on the real system: module loading, processes, time,
// files and ANSI/wide text conversion.
#include "Win32Api.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "IToolPorts.h"

namespace ordwen {
namespace {

// GetModuleFileNameW truncates silently to the buffer; start at the classic
// path limit and grow up to the longest path the system accepts.
constexpr DWORD kInitialPathChars = MAX_PATH;
constexpr DWORD kLongestPathChars = 32768;

constexpr char kTempSuffix[] = ".tmp";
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

class Win32FilePort final : public IFilePort {
    static inline std::atomic<unsigned> s_temporaryCounter{0};

public:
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
        // The system refuses to replace a read-only file; the check is made
        // here as well so that every implementation of the system agrees.
        DWORD existing = GetFileAttributesA(ansiPath.c_str());
        if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY)) return false;
        // A fresh name each time: a file of the user's that happens to bear
        // the temporary name must not be overwritten.
        std::string tempPath;
        HANDLE file = INVALID_HANDLE_VALUE;
        for (int attempt = 0; attempt < kTemporaryNameAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
            tempPath = ansiPath + kTempSuffix + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(++s_temporaryCounter);
            file = CreateFileA(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
            if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return false;
        }
        if (file == INVALID_HANDLE_VALUE) return false;
        bool written = WriteAll(file, content) && FlushFileBuffers(file);
        written = CloseHandle(file) && written;
        // The replacement takes the attributes of the file it replaces, as the
        // old file would have kept them had it been rewritten in place.
        if (written && existing != INVALID_FILE_ATTRIBUTES && (existing & kCarriedAttributes) != 0) {
            written = SetFileAttributesA(tempPath.c_str(), existing & kCarriedAttributes) != FALSE;
        }
        if (written &&
            MoveFileExA(tempPath.c_str(), ansiPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        DeleteFileA(tempPath.c_str());
        return false;
    }

private:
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

}  // namespace ordwen
