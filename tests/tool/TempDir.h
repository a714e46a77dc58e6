// A fresh directory under the system's temporary folder, removed afterwards.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Creates a unique directory when constructed and deletes the whole tree when destroyed; every
// helper resolves names inside it.
class CTempDir {
public:
    CTempDir() {
        // The steady-clock count plus a shared counter keep two instances created in the same tick
        // from getting the same name.
        static std::atomic<int> counter{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        m_path = std::filesystem::temp_directory_path() /
                 ("tarvolin-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(m_path);
    }
    ~CTempDir() {
        // The error_code overload means a failed removal is ignored rather than thrown from the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& Path() const { return m_path; }

    // The directory as the tool's module port reports it, with a separator.
    std::wstring ToolDirW() const { return (m_path / "").wstring(); }

    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        // Write creates missing parent directories, for example "fw" for "fw/new.bin"; WriteText
        // does not, so its name must be in an existing directory.
        std::filesystem::create_directories((m_path / name).parent_path());
        std::ofstream file(m_path / name, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void WriteText(const std::string& name, const std::string& text) const {
        std::ofstream file(m_path / name, std::ios::binary);
        file << text;
    }
    std::string ReadText(const std::string& name) const {
        std::ifstream file(m_path / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path m_path;
};

// Deterministic image bytes with a revision text at offset 0x10.
inline std::vector<uint8_t> MakeImage(size_t size, const char* revision = "9.87") {
    std::vector<uint8_t> image(size);
    // A fixed seed and a linear congruential step (multiply by 1103515245, add 12345, modulo 2^32)
    // make the same size give the same bytes on every run.
    uint32_t state = 0x12345678u;
    for (auto& b : image) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 16);
    }
    // The first four revision characters go to offsets 0x10 to 0x13, and any that would fall past
    // the end are skipped: a 0x12-byte image keeps only two.
    for (size_t i = 0; i < 4 && 0x10 + i < size; ++i) image[0x10 + i] = static_cast<uint8_t>(revision[i]);
    return image;
}
