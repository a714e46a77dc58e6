// One enumeration of the present interfaces of a class, released on every
// path out of a search.
#pragma once

#include <cstdint>
#include <string>

#include "IDevicePort.h"

namespace ordwen {

class CClassSet {
public:
    CClassSet(IDevicePort* port, const Guid& interfaceClass)
        : m_port(port), m_set(port ? port->OpenClassSet(interfaceClass) : nullptr) {}
    ~CClassSet() {
        if (m_set != nullptr) m_port->CloseClassSet(m_set);
    }
    CClassSet(const CClassSet&) = delete;
    CClassSet& operator=(const CClassSet&) = delete;

    // False when the class cannot be enumerated: every search then finds nothing.
    bool IsOpen() const { return m_set != nullptr; }

    InterfaceLookup At(uint32_t position, std::wstring& path, DevNode& node) {
        if (m_set == nullptr) return InterfaceLookup::NoInterface;
        return m_port->GetInterface(m_set, position, path, node);
    }

private:
    IDevicePort* m_port;
    DeviceSet m_set;
};

}  // namespace ordwen
