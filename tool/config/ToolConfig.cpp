#include "config/ToolConfig.h"

#include <string>
#include <vector>

#include "app/ToolPorts.h"

CIniFile* g_pIniFile = nullptr;

namespace {

// Set when config.ini exists but could not be read: the model then lacks
// its content, and writing it back would replace the user's file with an
// almost empty one.
bool s_configUnreadAtStart = false;

constexpr const wchar_t kDirSeparatorsW[] = L"\\/";
constexpr const char kDirSeparatorsA[] = "\\/";

// Cuts a module file name after its last separator, keeping the separator;
// a name without one is kept whole. The system reports backslashes; a forward
// slash is accepted too so the native Linux build finds its directory.
template <typename String, typename Char>
String CutAfterLastSeparator(const String& path, const Char* separators) {
    const size_t pos = path.find_last_of(separators);
    if (pos == String::npos) return path;
    return path.substr(0, pos + 1);
}

template <typename String>
String UpToFirstNul(const String& text) {
    const size_t nul = text.find(typename String::value_type(0));
    return nul == String::npos ? text : text.substr(0, nul);
}

// Brings the keys a run stored into the file's own content. An empty value
// does not replace one the file holds: the run saw it empty only because it
// could not read the file (the dialog stores its path field even unchanged).
void CopyRunKeysInto(const CIniFile& run, CIniFile& file) {
    const std::vector<std::string>& names = run.GetSectionNames();
    const std::vector<CIniFile::Section>& sections = run.GetSections();
    for (size_t i = 0; i < sections.size(); ++i) {
        for (size_t j = 0; j < sections[i].keyNames.size(); ++j) {
            const std::string& key = sections[i].keyNames[j];
            const std::string& value = sections[i].values[j];
            if (value.empty() && file.FindEntry(file.FindSection(names[i]), key) >= 0) continue;
            file.SetString(names[i], key, value, true);
        }
    }
}

// The exit step for a config.ini that existed but could not be read at
// start-up: if it can be read now, the run's values go into its content;
// if it is still unreadable it is left as it is.
bool SaveIntoFileUnreadAtStart(CIniFile& run) {
    uint32_t attributes = 0;
    // Gone since start-up: nothing of it can be lost by writing the model.
    if (!ordwen::GetToolPorts().file->GetAttributes(run.GetPath(), attributes)) {
        return run.Save();
    }
    CIniFile current(run.GetPath());
    current.Load();
    if (current.GetLoadState() == CIniFile::LoadState::OpenFailed) return false;
    CopyRunKeysInto(run, current);
    return current.Save();
}

}  // namespace

std::wstring AnsiToWide(const std::string& text) {
    return UpToFirstNul(ordwen::GetToolPorts().text->AnsiToWide(UpToFirstNul(text)));
}

std::string WideToAnsi(const std::wstring& text) {
    return UpToFirstNul(ordwen::GetToolPorts().text->WideToAnsi(UpToFirstNul(text)));
}

std::wstring GetModuleDirW() {
    return CutAfterLastSeparator(ordwen::GetToolPorts().module->GetExecutablePath(), kDirSeparatorsW);
}

std::string GetModuleDirA() {
    return CutAfterLastSeparator(WideToAnsi(ordwen::GetToolPorts().module->GetExecutablePath()),
                                 kDirSeparatorsA);
}

void LoadConfig() {
    if (!g_pIniFile) g_pIniFile = new CIniFile(std::string());
    const std::string path = GetModuleDirA() + kConfigFileName;

    ordwen::IFilePort* file = ordwen::GetToolPorts().file;
    uint32_t attributes = 0;
    const bool exists = file->GetAttributes(path, attributes);
    if (exists && (attributes & ordwen::kFileAttributeReadOnly) != 0) {
        // Failing to clear it is not fatal: the exit step then fails to
        // replace the file and the old one stays.
        file->SetAttributes(path, attributes & ~ordwen::kFileAttributeReadOnly);
    }

    g_pIniFile->SetPath(path);
    g_pIniFile->Load();
    s_configUnreadAtStart = exists && g_pIniFile->GetLoadState() == CIniFile::LoadState::OpenFailed;
}

bool SaveAndReleaseConfig() {
    if (!g_pIniFile) return false;
    const bool saved = s_configUnreadAtStart ? SaveIntoFileUnreadAtStart(*g_pIniFile) : g_pIniFile->Save();
    delete g_pIniFile;
    g_pIniFile = nullptr;
    s_configUnreadAtStart = false;
    return saved;
}

void WriteErrorCode(int32_t code) {
    if (!g_pIniFile) return;
    g_pIniFile->SetInt(kConfigSection, kConfigKeyErrorCode, code);
}
