// A fresh directory under the system's temporary folder, removed afterwards,
// and whole-file helpers for the files tests put in it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// A file that cannot be opened reads as empty.
inline std::string ReadFileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file's content with exactly these bytes.
inline void WriteFileText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

class CTempDir {
public:
    // The name is unique within the process by the counter and across
    // processes by the clock, so test programs of several builds that run at
    // the same time never share a directory; a name that is taken already is
    // passed over all the same, so the directory always starts empty.
    CTempDir() {
        static std::atomic<int> counter{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        do {
            m_path = std::filesystem::temp_directory_path() /
                     ("tarvolin-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        } while (!std::filesystem::create_directory(m_path));
    }
    ~CTempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

    // The directory as the tool's module port reports it, with a separator.
    std::wstring ToolDirW() const { return (m_path / "").wstring(); }

    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::filesystem::create_directories((m_path / name).parent_path());
        std::ofstream file(m_path / name, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void WriteText(const std::string& name, const std::string& text) const { WriteFileText(m_path / name, text); }
    std::string ReadText(const std::string& name) const { return ReadFileText(m_path / name); }

private:
    std::filesystem::path m_path;
};
