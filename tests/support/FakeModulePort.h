// The one test double of the tool's module port: it reports a chosen
// executable path and serves exports from a table, or through the real loader
// when a test runs the real library.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IToolPorts.h"

class CFakeModulePort : public ordwen::IModulePort {
public:
    CFakeModulePort() : m_native(ordwen::CreateNativeModulePort()) {}

    ordwen::ModuleHandle LoadModule(const std::wstring& fullPath) override {
        loadedPaths.push_back(fullPath);
        if (useTable) return loadable ? static_cast<ordwen::ModuleHandle>(&m_tableModule) : nullptr;
        return m_native->LoadModule(fullPath);
    }
    void* GetExport(ordwen::ModuleHandle module, const char* name) override {
        lookups.push_back(name);
        if (useTable) {
            auto it = exports.find(name);
            return it == exports.end() ? nullptr : it->second;
        }
        return m_native->GetExport(module, name);
    }
    void FreeModule(ordwen::ModuleHandle module) override {
        ++freeCount;
        if (!useTable) m_native->FreeModule(module);
    }
    std::wstring GetExecutablePath() override { return executablePath; }

    bool useTable = true;  // false: the real loader
    bool loadable = true;  // with the table: whether LoadModule succeeds
    std::map<std::string, void*> exports;
    std::vector<std::wstring> loadedPaths;
    std::vector<std::string> lookups;
    int freeCount = 0;
    std::wstring executablePath;

private:
    std::unique_ptr<ordwen::IModulePort> m_native;
    int m_tableModule = 0;
};
