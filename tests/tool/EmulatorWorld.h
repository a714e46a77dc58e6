// Drives the emulator's command line and points the library at its readers.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#endif

inline void SetEnvironmentVariable(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

inline std::string Quote(const std::string& text) { return "\"" + text + "\""; }

// Runs a command line through the shell; when `output` is given, its standard
// output is collected through a file of its own in `scratch` (a file another
// shell still writes to cannot be opened again on every system).
inline int RunShell(const std::string& commandLine, std::string* output = nullptr,
                    const std::filesystem::path& scratch = std::filesystem::temp_directory_path()) {
    static int counter = 0;
    const std::filesystem::path outFile =
        scratch / ("shell-output-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                   "-" + std::to_string(counter++) + ".txt");
    std::string line = commandLine;
    if (output) line += " > " + Quote(outFile.string());
#ifdef _WIN32
    // cmd.exe strips one pair of outer quotes.
    line = "\"" + line + "\"";
#endif
    const int status = std::system(line.c_str());
    if (output) {
        {
            std::ifstream file(outFile, std::ios::binary);
            *output = std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        std::error_code ignored;
        std::filesystem::remove(outFile, ignored);
    }
#ifdef _WIN32
    return status;
#else
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

class CEmulatorWorld {
public:
    CEmulatorWorld(std::string emulator, std::filesystem::path world)
        : m_emulator(std::move(emulator)), m_world(std::move(world)) {}

    const std::filesystem::path& Dir() const { return m_world; }

    // Runs `ordwen-emu <verb> DIR <args>`; returns its exit status.
    int Emu(const std::string& verb, const std::string& args = "", std::string* output = nullptr) const {
        return RunShell(Quote(m_emulator) + " " + verb + " " + Quote(m_world.string()) + " " + args, output,
                        m_world.parent_path());
    }
    std::string Show() const {
        std::string out;
        Emu("show", "", &out);
        return out;
    }
    std::vector<uint8_t> Dump(int index) const {
        const std::filesystem::path file = m_world.parent_path() / "dump.bin";
        Emu("dump", std::to_string(index) + " " + Quote(file.string()));
        std::ifstream in(file, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
    const std::string& Emulator() const { return m_emulator; }

private:
    std::string m_emulator;
    std::filesystem::path m_world;
};
