// Helpers of the emulator tests: a scratch world directory, the command line
// run in-process, and request blocks built by hand the way the library builds them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CEmuCli.h"
#include "InProcessEmulator.h"
#include "IDevicePort.h"
#include "ScsiPassThrough.h"
#include "TempDir.h"

namespace ordwen {
namespace emutest {

namespace fs = std::filesystem;

// A world directory of its own for each test, removed afterwards, driven
// through the emulator's command line in-process.
class TempWorld {
public:
    const fs::path& Path() const { return dir_.Path(); }
    std::string Dir() const { return Path().u8string(); }

    // Runs ordwen-emu (the verb first, then what follows DIR); returns stdout,
    // fails the test on a nonzero exit.
    std::string Cli(const std::vector<std::string>& args) const {
        std::string out, err;
        EXPECT_EQ(emu_.Run(args, &out, &err), 0) << err;
        return out;
    }
    const CEmulatorWorld& Emu() const { return emu_; }

    // The raw lines of the request trace, for checks of its format.
    std::vector<std::string> TraceLines() const {
        std::vector<std::string> lines;
        for (const TraceLine& line : emu_.Trace()) lines.push_back(line.raw);
        return lines;
    }

private:
    CTempDir dir_;
    CEmulatorWorld emu_{InProcessEmulator(), dir_.Path()};
};

struct ScsiReply {
    int result = 0;              // DeviceControl's result
    uint8_t scsiStatus = 0xEE;
    uint8_t senseLength = 0xEE;
    uint32_t transferred = 0xEEEEEEEE;
    uint32_t bytesReturned = 0;
    std::vector<uint8_t> sense;
    std::vector<uint8_t> data;   // the caller's buffer after the request
};

inline std::vector<uint8_t> Cdb(std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> cdb(kCdbLength, 0);
    std::copy(bytes.begin(), bytes.end(), cdb.begin());
    return cdb;
}

// One pass-through request, buffered or direct, with the header filled as the
// library fills it. data is the caller's buffer (data-out bytes, or the
// data-in buffer with its initial contents); the reply's data is the data
// area after the request, with nothing copied or cut the way the library
// would.
inline ScsiReply SendScsi(IDevicePort& port, OsHandle handle, const std::vector<uint8_t>& cdb, bool dataIn,
                          std::vector<uint8_t> data, bool direct, uint8_t lun = 0) {
    ScsiReply reply;
    const uint32_t length = static_cast<uint32_t>(data.size());
    ScsiPassThroughDirectHeader h{};
    h.Length = static_cast<uint16_t>(kPassThroughHeaderSize);
    h.Lun = lun;
    h.CdbLength = kCdbLength;
    h.SenseInfoLength = kSenseLength;
    h.DataIn = dataIn ? kScsiDataIn : kScsiDataOut;
    h.DataTransferLength = length;
    h.TimeOutValue = 60;
    h.SenseInfoOffset = kSenseOffset;
    std::memcpy(h.Cdb, cdb.data(), kCdbLength);
    std::vector<uint8_t> block;
    if (direct) {
        h.DataBuffer = data.empty() ? nullptr : data.data();
        block.assign(kDirectBlockSize, 0);
        std::memcpy(block.data(), &h, sizeof h);
        reply.result = port.DeviceControl(handle, kIoctlScsiPassThroughDirect, block.data(), kDirectBlockSize,
                                          block.data(), kDirectBlockSize, &reply.bytesReturned);
    } else {
        ScsiPassThroughHeader b{};
        std::memcpy(&b, &h, sizeof b);
        b.DataBufferOffset = kBufferedDataOffset;
        const uint32_t size = kBufferedDataOffset + length;
        block.assign(size, 0);
        std::memcpy(block.data(), &b, sizeof b);
        if (length) std::memcpy(block.data() + kBufferedDataOffset, data.data(), length);
        reply.result = port.DeviceControl(handle, kIoctlScsiPassThrough, block.data(), size, block.data(), size,
                                          &reply.bytesReturned);
    }
    ScsiPassThroughHeader back;
    std::memcpy(&back, block.data(), sizeof back);
    // The buffered block's data area as the driver left it: whatever it did
    // not move must still hold the caller's bytes.
    if (!direct && length) std::memcpy(data.data(), block.data() + kBufferedDataOffset, length);
    reply.scsiStatus = back.ScsiStatus;
    reply.senseLength = back.SenseInfoLength;
    reply.transferred = back.DataTransferLength;
    reply.sense.assign(block.begin() + kSenseOffset, block.begin() + kSenseOffset + back.SenseInfoLength);
    reply.data = data;
    return reply;
}

// First interface of a class, opened; kInvalidOsHandle when there is none.
inline OsHandle OpenFirst(IDevicePort& port, const Guid& interfaceClass, uint32_t position = 0,
                          std::wstring* pathOut = nullptr) {
    DeviceSet set = port.OpenClassSet(interfaceClass);
    if (set == nullptr) return kInvalidOsHandle;
    std::wstring path;
    DevNode node = 0;
    const InterfaceLookup found = port.GetInterface(set, position, path, node);
    port.CloseClassSet(set);
    if (found != InterfaceLookup::Found) return kInvalidOsHandle;
    if (pathOut) *pathOut = path;
    return port.OpenDevicePath(path);
}

struct Found {
    std::wstring path;
    DevNode node = 0;
};

// The interfaces of a class up to the first one that is not found.
inline std::vector<Found> ListInterfaces(IDevicePort& port, const Guid& interfaceClass) {
    std::vector<Found> out;
    DeviceSet set = port.OpenClassSet(interfaceClass);
    Found f;
    while (port.GetInterface(set, uint32_t(out.size()), f.path, f.node) == InterfaceLookup::Found) out.push_back(f);
    port.CloseClassSet(set);
    return out;
}

inline uint32_t CountInterfaces(IDevicePort& port, const Guid& interfaceClass) {
    return static_cast<uint32_t>(ListInterfaces(port, interfaceClass).size());
}

}  // namespace emutest
}  // namespace ordwen
