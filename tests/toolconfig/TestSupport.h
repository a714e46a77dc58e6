// Shared fixtures of the configuration tests: ports that tests steer. The
// scratch directory, the whole-file helpers and the module port are the
// common ones.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FakeModulePort.h"
#include "TempDir.h"
#include "app/ToolPorts.h"

namespace toolconfig_test {

namespace fs = std::filesystem;

// A file port whose answers a test controls; writes either fail on request
// or go to the native port so the result can be read back from disk.
class CFakeFilePort : public ordwen::IFilePort {
public:
    std::map<std::string, uint32_t> attributes;
    std::vector<std::pair<std::string, uint32_t>> setCalls;
    std::vector<std::string> writtenPaths;
    bool failWrites = false;
    bool failSetAttributes = false;
    ordwen::IFilePort* native = nullptr;

    bool GetAttributes(const std::string& path, uint32_t& out) override {
        const auto it = attributes.find(path);
        if (it == attributes.end()) return false;
        out = it->second;
        return true;
    }
    bool SetAttributes(const std::string& path, uint32_t value) override {
        setCalls.emplace_back(path, value);
        if (failSetAttributes) return false;
        attributes[path] = value;
        return true;
    }
    // Reads always reach the disk: the tests steer attributes and writes.
    bool ReadPlainFile(const std::string& path, std::string& content) override {
        return m_reader->ReadPlainFile(path, content);
    }
    bool GetPlainFileLength(const std::wstring& path, uint64_t& lengthBytes) override {
        return m_reader->GetPlainFileLength(path, lengthBytes);
    }
    bool ReadPlainFilePrefix(const std::wstring& path, uint8_t* buffer, uint64_t lengthBytes) override {
        return m_reader->ReadPlainFilePrefix(path, buffer, lengthBytes);
    }
    bool WriteFileAtomically(const std::string& path, const std::string& content) override {
        writtenPaths.push_back(path);
        if (failWrites || !native) return false;
        return native->WriteFileAtomically(path, content);
    }

private:
    std::unique_ptr<ordwen::IFilePort> m_reader = ordwen::CreateNativeFilePort();
};

// Restores the native ports when a test ends, whatever it installed.
struct NativePortsGuard {
    ~NativePortsGuard() { ordwen::InstallToolPorts({}); }
};

}  // namespace toolconfig_test
