// The tool's real ports: processes are started and waited for, the module
// and command-line queries describe this very program, files are replaced
// whole, and text crosses the ANSI code page as the system converts it.
#include "Win32Api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "IToolPorts.h"
#include "TempDir.h"

namespace ordwen {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kCodePageWindowsLatin1 = 1252;

// The shared temporary folder, with the ANSI paths the file port takes; its
// names are plain ASCII.
class ScratchDir {
public:
    const fs::path& path() const { return dir_.Path(); }
    std::string ansi(const char* leaf) const { return (dir_.Path() / leaf).string(); }

private:
    CTempDir dir_;
};

TEST(Win32ProcessPort, RunAndWaitStartsWaitsAndReportsStartFailure) {
    auto process = CreateNativeProcessPort();
    ScratchDir dir;
    EXPECT_TRUE(process->RunAndWait(L"cmd /c exit 0"));
    // Only a process that has ended leaves the file behind when the call returns.
    fs::path marker = dir.path() / "ran.txt";
    EXPECT_TRUE(process->RunAndWait(L"cmd /c echo done> \"" + marker.wstring() + L"\""));
    EXPECT_TRUE(fs::exists(marker));
    // A process that fails is still a process that started and ended.
    EXPECT_TRUE(process->RunAndWait(L"cmd /c exit 3"));
    EXPECT_FALSE(process->RunAndWait(L"\"" + (dir.path() / "missing\\instdrv.exe").wstring() + L"\" update"));
    EXPECT_FALSE(process->RunAndWait(L""));
}

TEST(Win32ProcessPort, CommandLineAndWow64DescribeThisProcess) {
    auto process = CreateNativeProcessPort();
    auto modules = CreateNativeModulePort();
    std::wstring line = process->GetCommandLine();
    std::wstring exeName = fs::path(modules->GetExecutablePath()).stem().wstring();
    EXPECT_NE(line.find(exeName), std::wstring::npos);

    Wow64Answer answer = process->QueryWow64();
    EXPECT_NE(answer, Wow64Answer::Missing);
#ifdef _WIN64
    // A 64-bit process is never a 32-bit process on a 64-bit system.
    EXPECT_EQ(answer, Wow64Answer::FlagOther);
#endif
}

TEST(Win32ModulePort, ExecutablePathAndModuleLookups) {
    auto modules = CreateNativeModulePort();
    fs::path exe = modules->GetExecutablePath();
    EXPECT_TRUE(exe.is_absolute());
    EXPECT_EQ(exe.extension(), ".exe");
    EXPECT_TRUE(fs::exists(exe));

    ModuleHandle kernel = modules->LoadModule(L"kernel32.dll");
    ASSERT_NE(kernel, nullptr);
    EXPECT_NE(modules->GetExport(kernel, "GetTickCount"), nullptr);
    EXPECT_EQ(modules->GetExport(kernel, "NxNoSuchExport"), nullptr);
    EXPECT_EQ(modules->GetExport(nullptr, "GetTickCount"), nullptr);
    modules->FreeModule(kernel);

    EXPECT_EQ(modules->LoadModule((exe.parent_path() / "NoSuchLibrary.dll").wstring()), nullptr);
}

TEST(Win32FilePort, WriteFileAtomicallyReplacesWholeAndLeavesNoTemporary) {
    auto files = CreateNativeFilePort();
    ScratchDir dir;
    const std::string target = dir.ansi("config.ini");

    const struct {
        const char* what;
        std::string content;
    } writes[] = {
        {"creates", std::string("[TARVOLIN Config]\r\nFW Path=C:\\fw\\reader.bin\r\n\r\n")},
        {"replaces with shorter", std::string("[A]\r\n")},
        {"keeps binary bytes", std::string("x\0y\r\n\x80\xff", 7)},
        {"empties", std::string()},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.what);
        ASSERT_TRUE(files->WriteFileAtomically(target, w.content));
        EXPECT_EQ(ReadFileText(target), w.content);
        size_t entries = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
        EXPECT_EQ(entries, 1u) << "only the target remains";
    }

    const std::string inMissingFolder = dir.ansi("no-such-folder\\config.ini");
    EXPECT_FALSE(files->WriteFileAtomically(inMissingFolder, "data"));
    EXPECT_FALSE(fs::exists(dir.path() / "no-such-folder"));
}

TEST(Win32FilePort, ReplacementKeepsTargetAttributesAndTouchesNoOtherFile) {
    auto files = CreateNativeFilePort();
    ScratchDir dir;
    const std::string target = dir.ansi("config.ini");
    // A file of the user's under the name a temporary file might take.
    const std::string bystander = dir.ansi("config.ini.tmp");
    std::ofstream(bystander, std::ios::binary) << "mine";

    ASSERT_TRUE(files->WriteFileAtomically(target, "old"));
    EXPECT_EQ(ReadFileText(bystander), "mine");
    uint32_t attributes = 0;
    ASSERT_TRUE(files->GetAttributes(target, attributes));
    ASSERT_TRUE(files->SetAttributes(target, attributes | FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(files->GetAttributes(target, attributes));
    if ((attributes & FILE_ATTRIBUTE_HIDDEN) == 0) GTEST_SKIP() << "this file system keeps no hidden attribute";

    ASSERT_TRUE(files->WriteFileAtomically(target, "new"));
    EXPECT_EQ(ReadFileText(target), "new");
    ASSERT_TRUE(files->GetAttributes(target, attributes));
    EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(ReadFileText(bystander), "mine");
    size_t entries = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
    EXPECT_EQ(entries, 2u) << "the target and the user's file";
}

TEST(Win32FilePort, AttributesRoundTripAndReadOnlyTargetIsKept) {
    auto files = CreateNativeFilePort();
    ScratchDir dir;
    const std::string target = dir.ansi("config.ini");
    uint32_t attributes = 0;
    EXPECT_FALSE(files->GetAttributes(target, attributes));
    EXPECT_FALSE(files->SetAttributes(target, kFileAttributeReadOnly));

    ASSERT_TRUE(files->WriteFileAtomically(target, "old"));
    ASSERT_TRUE(files->GetAttributes(target, attributes));
    EXPECT_EQ(attributes & kFileAttributeReadOnly, 0u);
    ASSERT_TRUE(files->SetAttributes(target, attributes | kFileAttributeReadOnly));
    ASSERT_TRUE(files->GetAttributes(target, attributes));
    EXPECT_NE(attributes & kFileAttributeReadOnly, 0u);

    // A read-only target is not replaced behind its owner's back; its content stays.
    EXPECT_FALSE(files->WriteFileAtomically(target, "new"));
    EXPECT_EQ(ReadFileText(target), "old");

    ASSERT_TRUE(files->SetAttributes(target, attributes & ~kFileAttributeReadOnly));
    EXPECT_TRUE(files->WriteFileAtomically(target, "new"));
    EXPECT_EQ(ReadFileText(target), "new");
}

// Only a plain file is read; a folder or a device is refused at once.
TEST(Win32FilePort, PlainFileReadsRefuseFoldersAndDevices) {
    ScratchDir dir;
    auto files = CreateNativeFilePort();
    ASSERT_TRUE(files->WriteFileAtomically(dir.ansi("plain.bin"), "12345"));
    std::string content;
    EXPECT_TRUE(files->ReadPlainFile(dir.ansi("plain.bin"), content));
    EXPECT_EQ(content, "12345");
    uint64_t length = 0;
    EXPECT_TRUE(files->GetPlainFileLength((dir.path() / "plain.bin").wstring(), length));
    EXPECT_EQ(length, 5u);
    uint8_t prefix[3] = {};
    EXPECT_TRUE(files->ReadPlainFilePrefix((dir.path() / "plain.bin").wstring(), prefix, sizeof prefix));
    EXPECT_EQ(std::string(prefix, prefix + 3), "123");
    EXPECT_FALSE(files->ReadPlainFilePrefix((dir.path() / "plain.bin").wstring(), prefix, 6));

    fs::create_directories(dir.path() / "folder");
    for (const std::string& path : {dir.ansi("folder"), std::string("NUL"), std::string("\\\\.\\NUL")}) {
        EXPECT_FALSE(files->ReadPlainFile(path, content)) << path;
        const std::wstring wide(path.begin(), path.end());
        EXPECT_FALSE(files->GetPlainFileLength(wide, length) && files->ReadPlainFilePrefix(wide, prefix, 1)) << path;
    }
}

// The named mutex is held by one taker at a time; another thread (standing in
// for another process) finds it busy until it is released.
TEST(Win32LockPort, SecondTakerIsBusyUntilReleased) {
    auto locks = CreateNativeLockPort();
    const std::string name = "TARVOLIN.Test." + std::to_string(GetCurrentProcessId());
    LockHandle held = nullptr;
    ASSERT_EQ(locks->TryTake(name, held), LockAttempt::Taken);
    auto tryFromOtherThread = [&] {
        LockAttempt answer = LockAttempt::Failed;
        std::thread other([&] {
            LockHandle handle = nullptr;
            answer = locks->TryTake(name, handle);
            if (answer == LockAttempt::Taken) locks->Release(handle);
        });
        other.join();
        return answer;
    };
    EXPECT_EQ(tryFromOtherThread(), LockAttempt::Busy);
    locks->Release(held);
    EXPECT_EQ(tryFromOtherThread(), LockAttempt::Taken);
}

TEST(Win32TextPort, ConvertsThroughTheAnsiCodePage) {
    auto text = CreateNativeTextPort();
    EXPECT_EQ(text->AnsiToWide("C:\\fw\\reader.bin"), L"C:\\fw\\reader.bin");
    EXPECT_EQ(text->WideToAnsi(L"C:\\fw\\reader.bin"), "C:\\fw\\reader.bin");
    EXPECT_EQ(text->AnsiToWide(""), L"");
    EXPECT_EQ(text->WideToAnsi(L""), "");
    // Text ends at its first NUL, as it does in the system's string calls.
    EXPECT_EQ(text->AnsiToWide(std::string("ab\0cd", 5)), L"ab");

    std::wstring longPath(1000, L'a');
    EXPECT_EQ(text->AnsiToWide(text->WideToAnsi(longPath)), longPath) << "the port itself sets no length limit";

    if (GetACP() != kCodePageWindowsLatin1) GTEST_SKIP() << "code page " << GetACP() << " is not Windows Latin 1";
    EXPECT_EQ(text->AnsiToWide("caf\xe9"), L"caf\u00e9");
    EXPECT_EQ(text->WideToAnsi(L"caf\u00e9"), "caf\xe9");
    // A character outside the code page becomes its default character.
    EXPECT_EQ(text->WideToAnsi(L"fw\u4e2d.bin"), "fw?.bin");
}

int SecondOfDay(int hour, int minute, int second) { return (hour * 60 + minute) * 60 + second; }

// The port's time lies between two readings of the system's local clock. A
// port that read UTC under a non-UTC zone, or mixed up its fields, lands outside.
TEST(Win32TimePort, NowLiesBetweenTwoReadingsOfTheLocalClock) {
    auto time = CreateNativeTimePort();
    SYSTEMTIME before{};
    SYSTEMTIME after{};
    GetLocalTime(&before);
    const LocalTime now = time->Now();
    GetLocalTime(&after);
    const int first = SecondOfDay(before.wHour, before.wMinute, before.wSecond);
    const int last = SecondOfDay(after.wHour, after.wMinute, after.wSecond);
    const int seen = SecondOfDay(now.hour, now.minute, now.second);
    if (first <= last) {
        EXPECT_TRUE(first <= seen && seen <= last) << seen << " not in [" << first << ", " << last << "]";
    } else {  // midnight passed between the readings
        EXPECT_TRUE(seen >= first || seen <= last) << seen << " not in [" << first << ", midnight, " << last << "]";
    }
}

// A negative pause must not become the system's near-endless wait once it is
// made unsigned. The guard only tells a hang from a return; it measures nothing.
TEST(Win32TimePort, NegativePauseReturns) {
    constexpr auto kHangGuard = std::chrono::seconds(60);
    auto returned = std::make_shared<std::promise<void>>();
    std::future<void> done = returned->get_future();
    std::thread sleeper([returned] {
        CreateNativeTimePort()->Sleep(std::chrono::milliseconds(-5));
        returned->set_value();
    });
    const bool back = done.wait_for(kHangGuard) == std::future_status::ready;
    if (back) {
        sleeper.join();
    } else {
        sleeper.detach();  // still asleep; the process ends it on exit
    }
    EXPECT_TRUE(back) << "the pause did not return";
}

}  // namespace
}  // namespace ordwen
