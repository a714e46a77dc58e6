// A device port that records every device control request and answers from
// a script: per request a result, sense length, written-back transfer length
// and the bytes a data-in phase (or a control code's output) delivers.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DeviceTypes.h"
#include "IDevicePort.h"
#include "ScsiPassThrough.h"

namespace ordwen::test {

// What the fake writes back with a check condition.
constexpr uint8_t kFixedSenseFormat = 0x70;
// Status byte that Complete puts in the header whenever an answer carries sense bytes; otherwise
// the status written back is 0.
constexpr uint8_t kCheckCondition = 0x02;

// One scripted reply. result is what DeviceControl returns, and any nonzero result makes the fake
// write back. A default Answer succeeds with result 1, no sense and the full requested length.
struct Answer {
    int result = 1;
    uint8_t senseLength = 0;
    std::optional<uint32_t> transferLength;  // unset: the length asked for
    std::vector<uint8_t> data;               // data-in bytes or control-code output
};

// A snapshot of one DeviceControl call, taken before the fake writes anything back, so input and
// header show what the caller sent rather than the completed block.
struct Request {
    OsHandle handle = kInvalidOsHandle;
    uint32_t code = 0;
    std::vector<uint8_t> input;  // the input buffer as it arrived
    uint32_t inputLength = 0;
    uint32_t outputLength = 0;
    bool inputIsOutput = false;
    // True when the call passed no output buffer; a default Request counts as having none.
    bool outputNull = true;
    // Pass-through requests only.
    ScsiPassThroughHeader header{};
    // Set only for the direct code: the data pointer read out of the caller's direct header.
    void* directBuffer = nullptr;
    std::vector<uint8_t> dataOut;  // what a data-out phase carried

    bool IsPassThrough() const { return code == kIoctlScsiPassThrough || code == kIoctlScsiPassThroughDirect; }
    bool Buffered() const { return code == kIoctlScsiPassThrough; }
    // Copies kCdbLength bytes of the recorded command block, so it compares byte for byte against
    // values built with Cdb16.
    std::vector<uint8_t> Cdb() const { return std::vector<uint8_t>(header.Cdb, header.Cdb + kCdbLength); }
    uint32_t TransferLength() const { return header.DataTransferLength; }
    uint8_t Direction() const { return header.DataIn; }
};

class FakeDevicePort : public IDevicePort {
public:
    // Every call in arrival order, including codes that are not pass-through; tests clear it
    // between cases.
    std::vector<Request> requests;
    std::deque<Answer> script;  // consumed in order; then `fallback`
    // Starting value for every answer, kept when no responder is set and the script is empty.
    Answer fallback;
    // When set, answers instead of the script.
    std::function<Answer(const Request&)> responder;

    DeviceSet OpenClassSet(const Guid&) override { return nullptr; }
    InterfaceLookup GetInterface(DeviceSet, uint32_t, std::wstring&, DevNode&) override {
        return InterfaceLookup::NoInterface;
    }
    void CloseClassSet(DeviceSet) override {}
    bool GetParent(DevNode, DevNode&) override { return false; }
    OsHandle OpenDevicePath(const std::wstring&) override { return kInvalidOsHandle; }
    bool CloseDeviceHandle(OsHandle) override { return false; }
    uint32_t GetLogicalDrives() override { return 0; }
    uint32_t GetDriveType(const std::wstring&) override { return 0; }
    bool GetVolumeNameForMountPoint(const std::wstring&, wchar_t*, uint32_t) override { return false; }
    bool ReadMountedDevicesValue(const std::wstring&, uint8_t*, uint32_t) override { return false; }

    int DeviceControl(OsHandle handle, uint32_t code, void* input, uint32_t inputLength, void* output,
                      uint32_t outputLength, uint32_t* bytesReturned) override {
        Request request;
        request.handle = handle;
        request.code = code;
        if (input != nullptr) {
            const auto* bytes = static_cast<const uint8_t*>(input);
            request.input.assign(bytes, bytes + inputLength);
        }
        request.inputLength = inputLength;
        request.outputLength = outputLength;
        request.inputIsOutput = input != nullptr && input == output;
        request.outputNull = output == nullptr;
        // The header is parsed only when the input is at least one header long; a shorter block is
        // kept as raw input with the default header.
        if (request.IsPassThrough() && input != nullptr && inputLength >= sizeof(ScsiPassThroughHeader)) {
            std::memcpy(&request.header, input, sizeof request.header);
            // The same bytes are read a second time in the direct layout to take its data pointer.
            if (code == kIoctlScsiPassThroughDirect) {
                ScsiPassThroughDirectHeader direct;
                std::memcpy(&direct, input, sizeof direct);
                request.directBuffer = direct.DataBuffer;
            }
            // Data-out bytes come from inside the block at DataBufferOffset for the buffered code,
            // or from the caller's own buffer for the direct code; TransferLength bytes are copied
            // either way.
            if (request.Direction() == kScsiDataOut) {
                const auto* data = request.Buffered()
                                       ? static_cast<const uint8_t*>(input) + request.header.DataBufferOffset
                                       : static_cast<const uint8_t*>(request.directBuffer);
                if (data != nullptr) {
                    request.dataOut.assign(data, data + request.TransferLength());
                }
            }
        }

        // Order of choice: responder first, then the front of the script (which is consumed), then
        // fallback. The responder sees the request before it is added to requests.
        Answer answer = fallback;
        if (responder) {
            answer = responder(request);
        } else if (!script.empty()) {
            answer = script.front();
            script.pop_front();
        }
        requests.push_back(request);

        uint32_t returned = 0;
        // A result of 0 writes nothing back and reports 0 bytes returned. Pass-through codes
        // report the whole output length; other codes report how many answer bytes fit, e.g. 6
        // data bytes into a 4-byte output gives 4.
        if (answer.result != 0) {
            if (request.IsPassThrough()) {
                Complete(request, input, answer);
                returned = outputLength;
            } else if (output != nullptr) {
                returned = std::min<uint32_t>(outputLength, static_cast<uint32_t>(answer.data.size()));
                if (returned != 0) std::memcpy(output, answer.data.data(), returned);
            }
        }
        if (bytesReturned != nullptr) {
            *bytesReturned = returned;
        }
        return answer.result;
    }

    // Keeps only the two pass-through codes, in their recorded order.
    std::vector<Request> PassThroughs() const {
        std::vector<Request> out;
        for (const Request& r : requests) {
            if (r.IsPassThrough()) out.push_back(r);
        }
        return out;
    }

private:
    // Writes back what a storage driver would: sense length, moved length,
    // sense bytes and the data-in bytes.
    static void Complete(const Request& request, void* block, const Answer& answer) {
        // The header is read back from the block itself rather than from request, then updated and
        // stored over the same bytes at the end.
        auto* bytes = static_cast<uint8_t*>(block);
        ScsiPassThroughHeader header;
        std::memcpy(&header, bytes, sizeof header);
        // moved becomes the header's DataTransferLength after completion: a 16-byte request
        // answered with transferLength 10 reports 10, or 16 when it is unset.
        const uint32_t moved = answer.transferLength.value_or(header.DataTransferLength);
        if (header.DataIn == kScsiDataIn) {
            uint8_t* target = request.Buffered() ? bytes + header.DataBufferOffset
                                                 : static_cast<uint8_t*>(request.directBuffer);
            // Only as many data-in bytes as both moved and the answer hold are written: moved 10
            // with 16 data bytes writes 10, moved 16 with 4 bytes writes 4, and the rest of the
            // target is left untouched.
            const uint32_t count = std::min<uint32_t>(moved, static_cast<uint32_t>(answer.data.size()));
            if (target != nullptr && count != 0) {
                std::memcpy(target, answer.data.data(), count);
            }
        }
        header.SenseInfoLength = answer.senseLength;
        // The sense area is filled with senseLength copies of the fixed-format code, starting at
        // the caller's SenseInfoOffset.
        if (answer.senseLength != 0) {
            std::memset(bytes + header.SenseInfoOffset, kFixedSenseFormat, answer.senseLength);
        }
        header.DataTransferLength = moved;
        header.ScsiStatus = answer.senseLength != 0 ? kCheckCondition : 0;
        std::memcpy(bytes, &header, sizeof header);
    }
};

// Narrows each int to its low byte, so values above 0xFF wrap, e.g. 0x1A0 becomes 0xA0.
inline std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// A 16-byte command block from its leading bytes.
inline std::vector<uint8_t> Cdb16(std::initializer_list<int> leading) {
    // Pads with zeros up to kCdbLength; resize cuts off any leading bytes beyond that.
    std::vector<uint8_t> out = Bytes(leading);
    out.resize(kCdbLength, 0);
    return out;
}

}  // namespace ordwen::test
