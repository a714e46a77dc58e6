#include "EmuWorld.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#ifndef ORDWEN_EMU_PATH
#error "ORDWEN_EMU_PATH must name the emulator's command-line program"
#endif

namespace fs = std::filesystem;

namespace {

std::string ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path FreshDirectory(const char* prefix) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (;;) {
        fs::path candidate = fs::temp_directory_path() /
                             (std::string(prefix) + std::to_string(random()) + "-" +
                              std::to_string(counter++));
        std::error_code error;
        if (fs::create_directory(candidate, error)) return candidate;
    }
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

CEmuWorld::CEmuWorld() {
    m_dir = FreshDirectory("ordwen-contract-");
    m_scratch = FreshDirectory("ordwen-contract-out-");
}

CEmuWorld::~CEmuWorld() {
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
    fs::remove_all(m_scratch, ignored);
}

std::string CEmuWorld::Quote(const std::string& text) { return "\"" + text + "\""; }

int CEmuWorld::Run(const std::string& arguments) {
    const fs::path out = m_scratch / "stdout.txt";
    const fs::path err = m_scratch / "stderr.txt";
    std::string command = Quote(BuildTreePath(ORDWEN_EMU_PATH)) + " " + arguments + " >" + Quote(out.u8string()) +
                          " 2>" + Quote(err.u8string());
#ifdef _WIN32
    // cmd.exe strips one pair of outer quotes.
    command = "\"" + command + "\"";
#endif
    int status = std::system(command.c_str());
    m_stdout = ReadWholeFile(out);
    m_stderr = ReadWholeFile(err);
#ifndef _WIN32
    if (status != -1 && WIFEXITED(status)) status = WEXITSTATUS(status);
#endif
    return status;
}

int CEmuWorld::AddReader(const std::string& options) {
    if (Run("add " + Quote(DirString()) + " " + options) != 0) return -1;
    try {
        return std::stoi(m_stdout);
    } catch (...) {
        return -1;
    }
}

bool CEmuWorld::AddDisks(const std::string& options) {
    return Run("add-disk " + Quote(DirString()) + " " + options) == 0;
}

bool CEmuWorld::Fault(int index, const std::string& kind) {
    return Run("fault " + Quote(DirString()) + " " + std::to_string(index) + " " + kind) == 0;
}

bool CEmuWorld::InstallDriver() { return Run("driver " + Quote(DirString()) + " install") == 0; }

std::vector<std::string> CEmuWorld::Show() {
    std::vector<std::string> lines;
    if (Run("show " + Quote(DirString())) != 0) return lines;
    std::istringstream text(m_stdout);
    std::string line;
    while (std::getline(text, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

std::vector<uint8_t> CEmuWorld::DumpFlash(int index) {
    const fs::path file = m_scratch / ("flash-" + std::to_string(index) + ".bin");
    std::error_code ignored;
    fs::remove(file, ignored);
    if (Run("dump " + Quote(DirString()) + " " + std::to_string(index) + " " + Quote(file.u8string())) != 0)
        return {};
    const std::string bytes = ReadWholeFile(file);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<TraceLine> CEmuWorld::Trace() const {
    std::vector<TraceLine> lines;
    std::istringstream text(ReadWholeFile(m_dir / "trace.log"));
    std::string line;
    while (std::getline(text, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        TraceLine parsed;
        parsed.raw = line;
        std::istringstream tokens(line);
        std::string token;
        while (tokens >> token) {
            const size_t equals = token.find('=');
            if (equals == std::string::npos) continue;
            std::string key = token.substr(0, equals);
            std::string value = token.substr(equals + 1);
            if (key == "code" || key == "cdb") value = Lower(value);
            parsed.fields.emplace(std::move(key), std::move(value));
        }
        lines.push_back(std::move(parsed));
    }
    return lines;
}

std::vector<TraceLine> CEmuWorld::TraceSince(size_t mark) const {
    std::vector<TraceLine> lines = Trace();
    if (mark >= lines.size()) return {};
    return std::vector<TraceLine>(lines.begin() + static_cast<std::ptrdiff_t>(mark), lines.end());
}

std::string BytesHex(const uint8_t* data, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
    }
    return text;
}

std::string CdbHex(std::initializer_list<uint8_t> bytes) {
    uint8_t block[16] = {};
    size_t i = 0;
    for (uint8_t b : bytes) {
        if (i < sizeof block) block[i++] = b;
    }
    return BytesHex(block, sizeof block);
}

std::string BuildTreePath(std::string path) {
#ifdef _WIN32
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
#endif
    return path;
}

void SetEnvironmentVariable(const std::string& name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value.c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}
