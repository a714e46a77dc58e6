/*
 * Loads the library with the platform's module loader and binds each name in ORDWEN_EXPORTS into
 * the OrdwenApi pointer table. Load unloads any earlier module first and gathers unresolved names.
 * Unload clears the table and reports whether the process still maps the module.
 */
#include "OrdwenApi.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <filesystem>

namespace {

void* OpenModule(const std::string& path, std::string& error) {
#ifdef _WIN32
    HMODULE module = ::LoadLibraryW(std::filesystem::u8path(path).wstring().c_str());
    if (!module) error = "LoadLibraryW failed, error " + std::to_string(::GetLastError());
    return reinterpret_cast<void*>(module);
#else
    // RTLD_NOW resolves every symbol at open, so an unresolved dependency fails here rather than
    // at a later call.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) error = ::dlerror();
    return module;
#endif
}

void* FindExport(void* module, const char* name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(module), name));
#else
    return ::dlsym(module, name);
#endif
}

void CloseModule(void* module) {
#ifdef _WIN32
    ::FreeLibrary(reinterpret_cast<HMODULE>(module));
#else
    ::dlclose(module);
#endif
}

bool ModuleStillMapped(const std::string& path) {
#ifdef _WIN32
    return ::GetModuleHandleW(std::filesystem::u8path(path).wstring().c_str()) != nullptr;
#else
    // RTLD_NOLOAD returns a handle only for a module that is already mapped. That handle adds a
    // reference, which the dlclose below releases.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!module) return false;
    ::dlclose(module);
    return true;
#endif
}

}  // namespace

bool CLibraryLoader::Load(const std::string& path) {
    Unload();
    m_missing.clear();
    m_error.clear();
    m_module = OpenModule(path, m_error);
    if (!m_module) return false;
    m_path = path;
// Unresolved names are joined by single spaces, for example "NxClose NxBlink".
#define ORDWEN_BIND(name)                                                          \
    m_api.name = reinterpret_cast<decltype(m_api.name)>(FindExport(m_module, #name)); \
    if (!m_api.name) m_missing += std::string(m_missing.empty() ? "" : " ") + #name;
    ORDWEN_EXPORTS(ORDWEN_BIND)
#undef ORDWEN_BIND
    return m_missing.empty();
}

bool CLibraryLoader::Unload() {
    if (!m_module) return true;
    CloseModule(m_module);
    m_module = nullptr;
    // Resets every pointer to null so nothing points into the freed module.
    m_api = OrdwenApi{};
    return !ModuleStillMapped(m_path);
}
