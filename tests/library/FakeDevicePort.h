// A scripted device tree behind the device port: interfaces per class (with
// positions whose detail cannot be read and classes that cannot be
// enumerated), parent links, drives with volume names and mounted-devices
// values, and readers that answer the open-time INQUIRY and status read.
// It counts what the library does with it: class sets, opens and closes.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <cwchar>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "IDevicePort.h"
#include "ScsiOpcodes.h"
#include "ScsiPassThrough.h"

namespace ordwen {
namespace test {

// One position in a class list. `detailFails` makes `GetInterface` answer `NoDetail` there instead
// of a path and node.
struct FakeInterface {
    std::wstring path;
    DevNode node = 0;
    bool detailFails = false;
};

// How a device path answers once opened.
struct FakeReader {
    // A path with no scripted reader gets this default: zeroed INQUIRY data and both requests
    // succeeding. `unopenable` makes `OpenDevicePath` fail.
    std::array<uint8_t, 36> inquiry{};
    bool inquiryFails = false;
    bool statusFails = false;
    bool unopenable = false;
};

// INQUIRY data with the given marker bytes.
inline std::array<uint8_t, 36> InquiryWith(uint8_t byte1, uint8_t byte5) {
    // All bytes are zero except bytes 1 and 5 and the eight name bytes at offset 8. The memcpy
    // copies the name without its terminator.
    std::array<uint8_t, 36> data{};
    data[1] = byte1;
    data[5] = byte5;
    std::memcpy(&data[8], "BRENMOOR", 8);
    return data;
}

// The vendor reader and the foreign disk share the vendor name and differ only in the two marker
// bytes.
inline FakeReader VendorReader() { return FakeReader{InquiryWith(0x8D, 0x10)}; }
inline FakeReader ForeignDisk() { return FakeReader{InquiryWith(0x00, 0x00)}; }

class CFakeDevicePort : public IDevicePort {
public:
    // --- scripting ---
    void AddInterface(const Guid& cls, const std::wstring& path, DevNode node, bool detailFails = false) {
        // Call order gives position order: the first interface added to a class is position 0.
        ClassOf(cls).push_back(FakeInterface{path, node, detailFails});
    }
    void MakeUnenumerable(const Guid& cls) { m_unenumerable.push_back(cls); }
    // A later call replaces the parent. A node with no entry has no parent, which ends an upward
    // walk.
    void SetParent(DevNode child, DevNode parent) { m_parents[child] = parent; }
    void SetReader(const std::wstring& path, const FakeReader& reader) { m_readers[path] = reader; }

    // A drive letter: its type, the volume name of its root and the
    // mounted-devices data for that volume (the interface path of the volume
    // in the registry's form). An empty mountedData leaves the value missing.
    void AddDrive(wchar_t letter, uint32_t driveType, const std::wstring& volumeName,
                  const std::wstring& mountedValueName, const std::wstring& mountedData) {
        // The letter must be 'A' to 'Z'. For example, E sets 1 << 4 = 0x10. Adding the same letter
        // again replaces its type and name; the mask bit is already set.
        m_logicalDrives |= 1u << (letter - L'A');
        m_driveTypes[letter] = driveType;
        m_volumeNames[letter] = volumeName;
        if (!mountedData.empty()) m_mounted[mountedValueName] = mountedData;
    }

    // --- what the library did ---
    int setOpenCalls = 0;
    int openCalls = 0;
    int closeCalls = 0;
    int invalidCloses = 0;
    std::vector<std::wstring> openedPaths;

    int OpenSets() const { return m_openSets; }
    size_t LiveHandles() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_handles.size();
    }

    // --- IDevicePort ---
    DeviceSet OpenClassSet(const Guid& cls) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        ++setOpenCalls;
        // The check comes before `++m_openSets`, so a refused class is counted in `setOpenCalls`
        // but never needs a close.
        for (const Guid& g : m_unenumerable) {
            if (g == cls) return nullptr;
        }
        ++m_openSets;
        // The set is the address of the class's vector inside the list. Interfaces added later
        // still show up through a set that is already open.
        return &ClassOf(cls);
    }

    InterfaceLookup GetInterface(DeviceSet set, uint32_t position, std::wstring& path, DevNode& node) override {
        const auto& list = *static_cast<std::vector<FakeInterface>*>(set);
        // Positions past the end answer `NoInterface`, which is how an enumeration ends. With two
        // interfaces, positions 0 and 1 are `Found` and 2 is `NoInterface`.
        if (position >= list.size()) return InterfaceLookup::NoInterface;
        if (list[position].detailFails) return InterfaceLookup::NoDetail;
        path = list[position].path;
        node = list[position].node;
        return InterfaceLookup::Found;
    }

    // Only the count is kept, so any set pointer decrements it.
    void CloseClassSet(DeviceSet) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        --m_openSets;
    }

    bool GetParent(DevNode node, DevNode& parent) override {
        auto it = m_parents.find(node);
        if (it == m_parents.end()) return false;
        parent = it->second;
        return true;
    }

    OsHandle OpenDevicePath(const std::wstring& path) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Every attempt is counted and its path recorded, including attempts that fail as
        // unopenable.
        ++openCalls;
        openedPaths.push_back(path);
        auto it = m_readers.find(path);
        if (it != m_readers.end() && it->second.unopenable) return kInvalidOsHandle;
        // Handles start at 100 and only grow, so a closed handle is never handed out again.
        const OsHandle handle = m_nextHandle++;
        m_handles[handle] = path;
        return handle;
    }

    bool CloseDeviceHandle(OsHandle handle) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        ++closeCalls;
        // Closing an unknown or already closed handle counts as invalid; `LibraryFixture` expects
        // none at teardown.
        if (m_handles.erase(handle) == 0) {
            ++invalidCloses;
            return false;
        }
        return true;
    }

    // Answers the buffered pass-through requests of the open-time check:
    // INQUIRY and the vendor status read.
    int DeviceControl(OsHandle handle, uint32_t controlCode, void* input, uint32_t inputLength, void* output,
                      uint32_t outputLength, uint32_t* bytesReturned) override {
        // The reader is copied under the lock, so the reply below is built without holding it.
        FakeReader reader;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            auto h = m_handles.find(handle);
            if (h == m_handles.end()) return 0;
            auto r = m_readers.find(h->second);
            if (r != m_readers.end()) reader = r->second;
        }
        // Only the buffered form is answered, where input and output are one block long enough to
        // reach the data offset. Anything else fails with 0.
        if (controlCode != kIoctlScsiPassThrough || input != output || inputLength < kBufferedDataOffset) return 0;
        auto* block = static_cast<uint8_t*>(input);
        ScsiPassThroughHeader header;
        std::memcpy(&header, block, sizeof header);
        uint8_t* data = block + kBufferedDataOffset;
        const uint32_t room = inputLength - kBufferedDataOffset;
        bool good = false;
        if (header.Cdb[0] == kOpInquiry && !reader.inquiryFails) {
            // Up to the 36 INQUIRY bytes, cut to the room after the data offset. A room of 16 gets
            // the first 16.
            const uint32_t n = std::min<uint32_t>(room, static_cast<uint32_t>(reader.inquiry.size()));
            std::memcpy(data, reader.inquiry.data(), n);
            good = true;
        } else if (header.Cdb[0] == kOpVendor && header.Cdb[1] == kVendorReadStatus && !reader.statusFails) {
            std::memset(data, 0, std::min<uint32_t>(room, 16));
            good = true;
        }
        // Any other command, and a failing flag, still return 1. The failure shows only in the
        // header's status and sense length.
        if (!good) {
            header.ScsiStatus = 2;  // check condition, with sense data
            header.SenseInfoLength = 18;
        } else {
            header.SenseInfoLength = 0;
        }
        std::memcpy(block, &header, sizeof header);
        // Reports the full output length whatever was actually written.
        if (bytesReturned != nullptr) *bytesReturned = outputLength;
        return 1;
    }

    uint32_t GetLogicalDrives() override { return m_logicalDrives; }

    uint32_t GetDriveType(const std::wstring& rootPath) override {
        // Only an "X:\" root is looked up. Any other form, or an unknown letter, answers 1.
        if (rootPath.size() != 3 || rootPath.substr(1) != L":\\") return 1;
        auto it = m_driveTypes.find(rootPath[0]);
        return it == m_driveTypes.end() ? 1 : it->second;
    }

    bool GetVolumeNameForMountPoint(const std::wstring& rootPath, wchar_t* name, uint32_t capacityChars) override {
        if (rootPath.size() != 3 || rootPath.substr(1) != L":\\") return false;
        auto it = m_volumeNames.find(rootPath[0]);
        // The name plus its terminator must fit. A 49-character name needs a capacity of 50.
        if (it == m_volumeNames.end() || it->second.size() + 1 > capacityChars) return false;
        std::wcsncpy(name, it->second.c_str(), capacityChars);
        return true;
    }

    bool ReadMountedDevicesValue(const std::wstring& valueName, uint8_t* data, uint32_t capacityBytes) override {
        auto it = m_mounted.find(valueName);
        if (it == m_mounted.end()) return false;
        const std::wstring& text = it->second;
        // Each character goes out as two bytes, low byte first, with no terminator. Ten characters
        // need 20 bytes, and anything larger than the capacity fails.
        if (text.size() * 2 > capacityBytes) return false;
        for (size_t i = 0; i < text.size(); ++i) {
            data[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
            data[2 * i + 1] = static_cast<uint8_t>((text[i] >> 8) & 0xFF);
        }
        return true;
    }

private:
    // Finds the class by linear search and creates an empty list on first use.
    std::vector<FakeInterface>& ClassOf(const Guid& cls) {
        for (auto& entry : m_classes) {
            if (entry.first == cls) return entry.second;
        }
        m_classes.emplace_back(cls, std::vector<FakeInterface>{});
        return m_classes.back().second;
    }

    // Guards the set count, the handle map and the open records. Scripting calls and `GetParent`
    // take no lock.
    std::mutex m_mutex;
    // A list: the sets handed out point into it and must survive later additions.
    std::list<std::pair<Guid, std::vector<FakeInterface>>> m_classes;
    std::vector<Guid> m_unenumerable;
    std::map<DevNode, DevNode> m_parents;
    std::map<std::wstring, FakeReader> m_readers;
    std::map<OsHandle, std::wstring> m_handles;
    OsHandle m_nextHandle = 100;
    int m_openSets = 0;
    uint32_t m_logicalDrives = 0;
    std::map<wchar_t, uint32_t> m_driveTypes;
    std::map<wchar_t, std::wstring> m_volumeNames;
    std::map<std::wstring, std::wstring> m_mounted;
};

}  // namespace test
}  // namespace ordwen
