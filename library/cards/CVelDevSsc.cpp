// The smart-card slot: command strings sent as input of the smart-card
// vendor control code, each followed by a slot status query whose answer is
// kept in the device object until the next command.

#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "../commands/CommandBlock.h"
#include "../device/CVelDev.h"
#include "SlotCommands.h"

namespace ordwen {

namespace {

constexpr uint32_t kShortCommandLength = 3;
constexpr uint32_t kSelectCommandLength = 4;
constexpr uint32_t kPowerOnCommandLength = 6;
constexpr uint32_t kI2cDataCommandLength = 11;
constexpr uint32_t kSleReadCommandLength = 9;
constexpr uint32_t kSleWriteHeaderLength = 8;
constexpr uint32_t kStatusAnswerLength = 2;
constexpr uint32_t kSelectAnswerLength = 1;
// Room a write command string needs beyond its data (the longest header fits).
constexpr uint32_t kWriteCommandReserve = 16;

constexpr uint8_t kErrorBadBuffer = 7;
constexpr uint8_t kErrorNoMemory = 8;
constexpr uint8_t kNotCached = 0;
constexpr uint8_t kCached = 1;

constexpr uint32_t kWordMask = 0xFFFF;

// The longest command string without caller data.
struct CommandString {
    uint8_t bytes[kI2cDataCommandLength] = {};

    CommandString(uint8_t subCode, uint8_t subCommand) {
        bytes[0] = kOpVendor;
        bytes[1] = subCode;
        bytes[2] = subCommand;
    }
    CommandString& Byte(uint32_t at, uint32_t value) {
        bytes[at] = static_cast<uint8_t>(value);
        return *this;
    }
    CommandString& Be16(uint32_t at, uint32_t value) { return Byte(at, value >> 8).Byte(at + 1, value); }
    CommandString& Be24(uint32_t at, uint32_t value) { return Byte(at, value >> 16).Be16(at + 1, value); }
};

bool OutputUsable(const uint8_t* output, const uint32_t* outputLength) {
    return output != nullptr && outputLength != nullptr && *outputLength != 0;
}

// F0 1A 03 / F0 1A 04 header: P1 P2 A2 A1 A0 N1 N0 P5.
CommandString I2cDataHeader(uint8_t subCommand, uint32_t p1, uint32_t p2, uint32_t address, uint32_t length,
                            uint32_t p5) {
    CommandString command(kVendorSmartCardSlot, subCommand);
    command.Byte(3, p1).Byte(4, p2).Be24(5, address).Be16(8, length & kWordMask).Byte(10, p5);
    return command;
}

}  // namespace

int32_t CVelDev::SscExchange(uint8_t* command, uint32_t commandLength, uint8_t* output, uint32_t* outputLength) {
    // The control request's own result says nothing about the slot; the
    // status query that follows does.
    static_cast<IIoctlOperation*>(this)->SCSendVendorCmd(command, commandLength, output, outputLength);
    sscStatusCached = kNotCached;
    const int32_t query = static_cast<ISSCCmd*>(this)->SSCGetStatus(nullptr, nullptr);
    if (query == 0) {
        return 0;
    }
    sscStatusCached = kCached;
    return sscError == 0 ? query : 0;
}

int32_t CVelDev::SscRefuse(uint8_t error) {
    sscStatusCached = kCached;
    sscError = error;
    return 0;
}

int32_t CVelDev::SscWrite(const uint8_t* header, uint32_t headerLength, const uint8_t* data, uint32_t dataLength) {
    if (data == nullptr || dataLength == 0) {
        return SscRefuse(kErrorBadBuffer);
    }
    if (dataLength > std::numeric_limits<uint32_t>::max() - kWriteCommandReserve) {
        return SscRefuse(kErrorNoMemory);
    }
    std::unique_ptr<uint8_t[]> command(new (std::nothrow) uint8_t[dataLength + kWriteCommandReserve]);
    if (!command) {
        return SscRefuse(kErrorNoMemory);
    }
    std::memcpy(command.get(), header, headerLength);
    std::memcpy(command.get() + headerLength, data, dataLength);
    return SscExchange(command.get(), headerLength + dataLength, nullptr, nullptr);
}

int32_t CVelDev::SSCGetStatus(uint8_t* status, uint8_t* error) {
    if (sscStatusCached == kCached) {
        if (status != nullptr) *status = sscStatus;
        if (error != nullptr) *error = sscError;
        return 1;
    }
    CommandString command(kVendorSmartCardSlot, kSlotStatusQuery);
    uint8_t answer[kStatusAnswerLength] = {};
    uint32_t answerLength = kStatusAnswerLength;
    const int32_t result = static_cast<IIoctlOperation*>(this)->SCSendVendorCmd(command.bytes, kShortCommandLength,
                                                                                 answer, &answerLength);
    if (result == 0) {
        return 0;
    }
    sscStatus = answer[0];
    sscError = answer[1];
    if (status != nullptr) *status = sscStatus;
    if (error != nullptr) *error = sscError;
    return result;
}

int32_t CVelDev::SSCSelect(uint32_t selector, uint8_t* response) {
    CommandString command(kVendorMemoryCardSlot, kSleSelect);
    command.Byte(3, selector);
    uint8_t answer[kSelectAnswerLength] = {};
    uint32_t answerLength = kSelectAnswerLength;
    const int32_t result = SscExchange(command.bytes, kSelectCommandLength, answer, &answerLength);
    if (result != 0 && response != nullptr) {
        *response = answer[0];
    }
    return result;
}

int32_t CVelDev::SSCI2CPowerOn(uint32_t p1, uint32_t p2, uint32_t p3, uint8_t* output, uint32_t* outputLength) {
    if (!OutputUsable(output, outputLength)) {
        return SscRefuse(kErrorBadBuffer);
    }
    CommandString command(kVendorSmartCardSlot, kI2cPowerOn);
    command.Byte(3, p1).Byte(4, p2).Byte(5, p3);
    return SscExchange(command.bytes, kPowerOnCommandLength, output, outputLength);
}

int32_t CVelDev::SSCI2CPowerOff() {
    CommandString command(kVendorSmartCardSlot, kI2cPowerOff);
    return SscExchange(command.bytes, kShortCommandLength, nullptr, nullptr);
}

int32_t CVelDev::SSCI2CReadData(uint32_t p1, uint32_t p2, uint32_t address, uint32_t length, uint32_t p5,
                                uint8_t* output, uint32_t* outputLength) {
    if (!OutputUsable(output, outputLength)) {
        return SscRefuse(kErrorBadBuffer);
    }
    CommandString command = I2cDataHeader(kI2cRead, p1, p2, address, length, p5);
    return SscExchange(command.bytes, kI2cDataCommandLength, output, outputLength);
}

int32_t CVelDev::SSCI2CWriteData(uint32_t p1, uint32_t p2, uint32_t address, uint32_t length, uint32_t p5,
                                 uint8_t* data, uint32_t dataLength) {
    const CommandString header = I2cDataHeader(kI2cWrite, p1, p2, address, length, p5);
    return SscWrite(header.bytes, kI2cDataCommandLength, data, dataLength);
}

int32_t CVelDev::SSCI2CSetParameter(uint32_t p1, uint32_t value, uint32_t p3) {
    CommandString command(kVendorSmartCardSlot, kI2cSetParameter);
    command.Byte(3, p1).Be24(5, value).Byte(10, p3);
    return SscExchange(command.bytes, kI2cDataCommandLength, nullptr, nullptr);
}

int32_t CVelDev::SSCSlePowerOn(uint32_t p1, uint32_t p2, uint32_t p3, uint8_t* output, uint32_t* outputLength) {
    if (!OutputUsable(output, outputLength)) {
        return SscRefuse(kErrorBadBuffer);
    }
    CommandString command(kVendorMemoryCardSlot, kSlePowerOn);
    command.Byte(3, p1).Byte(4, p2).Byte(5, p3);
    return SscExchange(command.bytes, kPowerOnCommandLength, output, outputLength);
}

int32_t CVelDev::SSCSlePowerOff() {
    CommandString command(kVendorMemoryCardSlot, kSlePowerOff);
    return SscExchange(command.bytes, kShortCommandLength, nullptr, nullptr);
}

int32_t CVelDev::SSCSleReadData(uint32_t p1, uint32_t address, uint32_t length, uint32_t p4, uint8_t* output,
                                uint32_t* outputLength) {
    if (!OutputUsable(output, outputLength)) {
        return SscRefuse(kErrorBadBuffer);
    }
    CommandString command(kVendorMemoryCardSlot, kSleRead);
    command.Byte(3, p1).Be16(4, address & kWordMask).Be16(6, length & kWordMask).Byte(8, p4);
    return SscExchange(command.bytes, kSleReadCommandLength, output, outputLength);
}

int32_t CVelDev::SSCSleWriteData(uint32_t p1, uint32_t address, uint32_t length, uint8_t* data,
                                 uint32_t dataLength) {
    CommandString header(kVendorMemoryCardSlot, kSleWrite);
    header.Byte(3, p1).Be16(4, address & kWordMask).Be16(6, length & kWordMask);
    return SscWrite(header.bytes, kSleWriteHeaderLength, data, dataLength);
}

}  // namespace ordwen
