#include "config/IniFile.h"

#include <cstdio>

#include "app/ToolPorts.h"

namespace {

constexpr char kCommentChar = ';';
constexpr char kAltCommentChar = '#';
constexpr char kSectionOpen = '[';
constexpr char kSectionClose = ']';
constexpr char kKeyValueSeparator = '=';
constexpr const char kLineStarters[] = ";#[=";
constexpr const char kLineEnd[] = "\r\n";
constexpr const char kStoppedDiagnostic[] = "Failing on char %d\n";
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kLastPrintable = 0x7E;

bool IsPrintable(unsigned char byte) { return byte >= kFirstPrintable && byte <= kLastPrintable; }

}  // namespace

CIniFile::CIniFile(const std::string& path) : m_path(path) {}

CIniFile::~CIniFile() = default;

void CIniFile::SetPath(const std::string& path) { m_path = path; }

std::string CIniFile::FoldCase(const std::string& text) {
    std::string folded = text;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

int32_t CIniFile::FindSection(const std::string& section) const {
    const std::string wanted = FoldCase(section);
    for (size_t i = 0; i < m_sectionNames.size(); ++i) {
        if (FoldCase(m_sectionNames[i]) == wanted) return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t CIniFile::FindEntry(int32_t sectionIndex, const std::string& key) const {
    if (sectionIndex < 0 || static_cast<size_t>(sectionIndex) >= m_sections.size()) return -1;
    const std::string wanted = FoldCase(key);
    const std::vector<std::string>& names = m_sections[sectionIndex].keyNames;
    for (size_t j = 0; j < names.size(); ++j) {
        if (FoldCase(names[j]) == wanted) return static_cast<int32_t>(j);
    }
    return -1;
}

int32_t CIniFile::AddSection(const std::string& section) {
    m_sectionNames.push_back(section);
    m_sections.emplace_back();
    return static_cast<int32_t>(m_sections.size() - 1);
}

void CIniFile::AddFileComment(const std::string& text) { m_fileComments.push_back(text); }

bool CIniFile::AddSectionComment(const std::string& section, const std::string& text) {
    const int32_t i = FindSection(section);
    if (i < 0) return false;
    m_sections[i].comments.push_back(text);
    return true;
}

bool CIniFile::SetString(const std::string& section, const std::string& key,
                         const std::string& value, bool create) {
    int32_t i = FindSection(section);
    if (i < 0) {
        if (!create) return false;
        i = AddSection(section);
    }
    const int32_t j = FindEntry(i, key);
    Section& target = m_sections[i];
    if (j < 0) {
        if (!create) return false;
        target.keyNames.push_back(key);
        target.values.push_back(value);
    } else {
        target.values[j] = value;
    }
    return true;
}

bool CIniFile::SetInt(const std::string& section, const std::string& key, int32_t value) {
    return SetString(section, key, std::to_string(value), true);
}

std::string CIniFile::GetString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
    const int32_t i = FindSection(section);
    if (i < 0) return defaultValue;
    const int32_t j = FindEntry(i, key);
    if (j < 0) return defaultValue;
    return m_sections[i].values[j];
}

bool CIniFile::Load() {
    // Binary read: line ends are handled below. The port reads plain files
    // only, so a FIFO or directory named config.ini fails here instead of
    // blocking or throwing.
    std::string content;
    if (!ordwen::GetToolPorts().file->ReadPlainFile(m_path, content)) {
        m_loadState = LoadState::OpenFailed;
        return false;
    }
    return LoadText(content);
}

bool CIniFile::LoadText(const std::string& content) {
    std::string currentSection;
    // A comment lands in the section being read; before any section exists
    // (or when a second Load left the current name without a section) it is a
    // file comment, so its text is never dropped.
    auto addComment = [&](const std::string& text) {
        if (m_sections.empty() || !AddSectionComment(currentSection, text)) AddFileComment(text);
    };

    bool stopped = false;
    size_t lineStart = 0;
    while (lineStart < content.size()) {
        size_t lineEnd = content.find('\n', lineStart);
        const size_t next = lineEnd == std::string::npos ? content.size() : lineEnd + 1;
        if (lineEnd == std::string::npos) lineEnd = content.size();
        std::string line = content.substr(lineStart, lineEnd - lineStart);
        lineStart = next;
        // A CR LF pair is the line end the file is read with; after it one
        // more trailing carriage return is dropped from the line itself.
        if (lineEnd < content.size() && !line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;

        // From the line that stops the reading on, the text is the user's but
        // not read: it is kept as file comments, which Save writes first. As
        // live lines behind the rewritten part, an old "Error Code" there
        // would contradict the one this run stores and be read last.
        if (!stopped && !IsPrintable(static_cast<unsigned char>(line[0]))) {
            std::printf(kStoppedDiagnostic, static_cast<int>(static_cast<signed char>(line[0])));
            std::fflush(stdout);
            stopped = true;
        }
        if (stopped) {
            AddFileComment(line);
            continue;
        }

        const size_t pos = line.find_first_of(kLineStarters);
        if (pos == std::string::npos) {
            SetString(currentSection, line, std::string(), true);
        } else if (line[pos] == kCommentChar || line[pos] == kAltCommentChar) {
            addComment(line.substr(pos + 1));
        } else if (line[pos] == kKeyValueSeparator) {
            SetString(currentSection, line.substr(0, pos), line.substr(pos + 1), true);
        } else {  // section header; text around the brackets has no meaning
            const size_t close = line.rfind(kSectionClose);
            if (close != std::string::npos && close > pos) {
                currentSection = line.substr(pos + 1, close - pos - 1);
                AddSection(currentSection);
            } else {
                // An unclosed header changes nothing; rather than vanish, the
                // whole line survives as a comment.
                addComment(line);
            }
        }
    }
    m_loadState = stopped ? LoadState::Stopped : LoadState::Complete;
    return !stopped && !m_sections.empty();
}

std::string CIniFile::Serialize() const {
    std::string out;
    for (const std::string& comment : m_fileComments) {
        out += kCommentChar;
        out += comment;
        out += kLineEnd;
    }
    if (!m_fileComments.empty()) out += kLineEnd;
    for (size_t i = 0; i < m_sections.size(); ++i) {
        out += kSectionOpen;
        out += m_sectionNames[i];
        out += kSectionClose;
        out += kLineEnd;
        const Section& section = m_sections[i];
        for (const std::string& comment : section.comments) {
            out += kCommentChar;
            out += comment;
            out += kLineEnd;
        }
        for (size_t j = 0; j < section.keyNames.size(); ++j) {
            out += section.keyNames[j];
            out += kKeyValueSeparator;
            out += section.values[j];
            out += kLineEnd;
        }
        out += kLineEnd;
    }
    return out;
}

bool CIniFile::Save() {
    return ordwen::GetToolPorts().file->WriteFileAtomically(m_path, Serialize());
}
