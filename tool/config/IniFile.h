// The in-memory model of one INI file: ordered sections, keys, values and
// comments, read from and written back to one file. All text is bytes in the
// system's ANSI code page; nothing is converted here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CIniFile {
public:
    // How the last Load ended; lets the caller tell an existing file it could
    // not read from a file that simply is not there.
    enum class LoadState {
        NotLoaded,   // Load has not run on this object
        OpenFailed,  // the file could not be opened or read (or is no plain file)
        Stopped,     // reading stopped at a line with a non-printable first byte
        Complete     // the whole file was read
    };

    struct Section {
        std::vector<std::string> keyNames;
        std::vector<std::string> values;
        std::vector<std::string> comments;
    };

    explicit CIniFile(const std::string& path);
    virtual ~CIniFile();

    void SetPath(const std::string& path);
    const std::string& GetPath() const { return m_path; }

    // Reads the file and adds what it holds to the model. True when the model
    // holds at least one section afterwards. Lines from one with a
    // non-printable first byte on are not read as keys; they are kept as
    // file comments.
    bool Load();
    // The same on text already in memory.
    bool LoadText(const std::string& content);
    // Writes the whole model to the file in its canonical form, replacing the
    // file as a whole (a failed write leaves the old file). True when written.
    bool Save();

    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& defaultValue) const;
    bool SetString(const std::string& section, const std::string& key,
                   const std::string& value, bool create);
    bool SetInt(const std::string& section, const std::string& key, int32_t value);

    int32_t FindSection(const std::string& section) const;
    int32_t FindEntry(int32_t sectionIndex, const std::string& key) const;
    int32_t AddSection(const std::string& section);
    void AddFileComment(const std::string& text);
    bool AddSectionComment(const std::string& section, const std::string& text);

    static std::string FoldCase(const std::string& text);

    // Read access to the model, for callers that walk it and for tests.
    const std::vector<Section>& GetSections() const { return m_sections; }
    const std::vector<std::string>& GetSectionNames() const { return m_sectionNames; }
    const std::vector<std::string>& GetFileComments() const { return m_fileComments; }
    LoadState GetLoadState() const { return m_loadState; }

    // The canonical text Save writes (CR LF line ends).
    std::string Serialize() const;

private:
    std::string m_path;
    std::vector<Section> m_sections;
    std::vector<std::string> m_sectionNames;
    std::vector<std::string> m_fileComments;
    LoadState m_loadState = LoadState::NotLoaded;
};
