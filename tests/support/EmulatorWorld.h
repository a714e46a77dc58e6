// Drives the emulator's command line and points the library at its readers.
// This is the one way tests drive ordwen-emu: as the built program, or, in
// test programs that link the emulator, by calling its command line in-process
// (InProcessEmulator.h), which is faster and the same code.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "EmuTrace.h"
#include "TempDir.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

// Sets or replaces a variable of this process's environment.
inline void SetEnvironmentVariable(const std::string& name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value.c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline std::string Quote(const std::string& text) { return "\"" + text + "\""; }

// A file of the build tree as this program reaches it: the build names it by
// its host path, which under wine lies on the drive that maps "/".
inline std::string BuildTreePath(std::string path) {
#ifdef _WIN32
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
#endif
    return path;
}

// Runs a command line through the shell; when `output` or `errors` is given,
// that stream is collected through a file of its own in `scratch` (a file
// another shell still writes to cannot be opened again on every system).
inline int RunShell(const std::string& commandLine, std::string* output = nullptr,
                    const std::filesystem::path& scratch = std::filesystem::temp_directory_path(),
                    std::string* errors = nullptr) {
    static std::atomic<int> counter{0};
    const std::string stem =
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" + std::to_string(counter++);
    const std::filesystem::path outFile = scratch / ("shell-output-" + stem + ".txt");
    const std::filesystem::path errFile = scratch / ("shell-errors-" + stem + ".txt");
    std::string line = commandLine;
    if (output) line += " > " + Quote(outFile.string());
    if (errors) line += " 2> " + Quote(errFile.string());
#ifdef _WIN32
    // cmd.exe strips one pair of outer quotes.
    line = "\"" + line + "\"";
#endif
    const int status = std::system(line.c_str());
    std::error_code ignored;
    if (output) {
        *output = ReadFileText(outFile);
        std::filesystem::remove(outFile, ignored);
    }
    if (errors) {
        *errors = ReadFileText(errFile);
        std::filesystem::remove(errFile, ignored);
    }
#ifdef _WIN32
    return status;
#else
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// Splits a command line's arguments at blanks; a double-quoted run keeps its
// blanks and loses its quotes (the forms Quote writes).
inline std::vector<std::string> SplitArguments(const std::string& text) {
    std::vector<std::string> args;
    std::string current;
    bool quoted = false;
    bool any = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any) args.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any) args.push_back(current);
    return args;
}

// Runs the emulator's command line on full arguments (verb, DIR, the rest);
// returns the exit status and fills `output` and `errors` when given.
using EmuRunner =
    std::function<int(const std::vector<std::string>& args, std::string* output, std::string* errors)>;

// A world of emulated readers in `world`; its parent directory takes the
// scratch files of the command line.
class CEmulatorWorld {
public:
    // Drives the built program `emulator` as a process.
    CEmulatorWorld(std::string emulator, std::filesystem::path world)
        : m_emulator(std::move(emulator)), m_world(std::move(world)) {}
    // Drives the command line through `runner` (see InProcessEmulator.h).
    CEmulatorWorld(EmuRunner runner, std::filesystem::path world)
        : m_runner(std::move(runner)), m_world(std::move(world)) {}

    const std::filesystem::path& Dir() const { return m_world; }

    // The library finds its emulated readers through ORDWEN_EMULATOR, in this
    // process and in every process it starts.
    void UseForThisProcess() const { SetEnvironmentVariable("ORDWEN_EMULATOR", m_world.string()); }

    // Runs `ordwen-emu <verb> DIR <args>`; returns its exit status. Its
    // standard output and error go to `output` and `errors` when given. The
    // arguments are a command line's text: quote paths with Quote.
    int Emu(const std::string& verb, const std::string& args = "", std::string* output = nullptr,
            std::string* errors = nullptr) const {
        if (m_runner) {
            std::vector<std::string> full = {verb, m_world.u8string()};
            for (std::string& arg : SplitArguments(args)) full.push_back(std::move(arg));
            return m_runner(full, output, errors);
        }
        return RunShell(Quote(m_emulator) + " " + verb + " " + Quote(m_world.string()) + " " + args, output,
                        m_world.parent_path(), errors);
    }
    // The same with the arguments given one by one: the verb first, then
    // what follows DIR.
    int Run(std::vector<std::string> args, std::string* output = nullptr, std::string* errors = nullptr) const {
        if (args.empty()) return Emu("", "", output, errors);
        const std::string verb = args.front();
        std::string line;
        for (size_t i = 1; i < args.size(); ++i) line += (line.empty() ? "" : " ") + Quote(args[i]);
        return Emu(verb, line, output, errors);
    }
    // `add DIR <args>`: the new reader's index, or -1 when the emulator refused.
    int AddReader(const std::string& args) const {
        std::string out;
        if (Emu("add", args, &out) != 0) return -1;
        return std::atoi(out.c_str());
    }
    // `fault DIR INDEX <kind>`: true when the emulator took it.
    bool Fault(int index, const std::string& kind) const {
        return Emu("fault", std::to_string(index) + " " + kind) == 0;
    }
    std::string Show() const {
        std::string out;
        Emu("show", "", &out);
        return out;
    }
    std::vector<uint8_t> Dump(int index) const {
        const std::filesystem::path file = m_world.parent_path() / "dump.bin";
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        Emu("dump", std::to_string(index) + " " + Quote(file.u8string()));
        return ReadFileBytes(file);
    }
    // The show line's value of a key for one reader ("" when absent).
    std::string Field(int index, const std::string& key) const {
        std::istringstream lines(Show());
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream tokens(line);
            std::string first;
            tokens >> first;
            if (first != std::to_string(index)) continue;
            std::string token;
            while (tokens >> token) {
                if (token.rfind(key + "=", 0) == 0) return token.substr(key.size() + 1);
            }
        }
        return "";
    }
    // The requests traced so far (EmuTrace.h).
    std::vector<TraceLine> Trace() const { return ReadTrace(m_world); }

private:
    EmuRunner m_runner;
    std::string m_emulator;
    std::filesystem::path m_world;
};
