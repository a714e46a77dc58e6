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

// Each length is how many leading bytes of the command block go out as the command string. For
// example, the status query sends F0 1A 00 (3 bytes), and an I2C data command ends with P5 at byte
// 10 (11 bytes).
constexpr uint32_t kShortCommandLength = 3;
constexpr uint32_t kSelectCommandLength = 4;
constexpr uint32_t kPowerOnCommandLength = 6;
constexpr uint32_t kI2cDataCommandLength = 11;
constexpr uint32_t kSleReadCommandLength = 9;
constexpr uint32_t kSleWriteHeaderLength = 8;
// The status answer is read as status in byte 0 and error in byte 1; the select answer is a single
// byte.
constexpr uint32_t kStatusAnswerLength = 2;
constexpr uint32_t kSelectAnswerLength = 1;
// Room a write command string needs beyond its data (the longest header fits).
constexpr uint32_t kWriteCommandReserve = 16;

// The error codes are stored in sscError by SscRefuse. The two flag values mark whether sscStatus
// and sscError already hold the answer that SSCGetStatus should report.
constexpr uint8_t kErrorBadBuffer = 7;
constexpr uint8_t kErrorNoMemory = 8;
constexpr uint8_t kNotCached = 0;
constexpr uint8_t kCached = 1;

// The longest command string without caller data fits a command block.
static_assert(kI2cDataCommandLength <= kCdbLength, "command string longer than a block");

// This is true only when both pointers are set and the capacity is nonzero. Commands that return
// data refuse with kErrorBadBuffer before sending anything.
bool OutputUsable(const uint8_t* output, const uint32_t* outputLength) {
    return output != nullptr && outputLength != nullptr && *outputLength != 0;
}

// F0 1A 03 / F0 1A 04 header: P1 P2 A2 A1 A0 N1 N0 P5.
CommandBlock I2cDataHeader(uint8_t subCommand, uint32_t p1, uint32_t p2, uint32_t address, uint32_t length,
                           uint32_t p5) {
    // Bytes 3-4 take P1 and P2. Bytes 5-7 take the low 24 bits of the address, so 0x012345 goes
    // out as 01 23 45. Bytes 8-9 take the low 16 bits of the length, and byte 10 takes P5.
    CommandBlock command(kOpVendor, kVendorSmartCardSlot, subCommand);
    command.Byte(3, p1).Byte(4, p2).Be24(5, address).Be16(8, length & kWordMask).Byte(10, p5);
    return command;
}

}  // namespace

// The result is 0 when the status query fails or the slot reports a nonzero error byte; otherwise
// it is the query's result. After a successful query, later SSCGetStatus calls answer from the
// stored bytes until the next command.
int32_t CVelDev::SscExchange(uint8_t* command, uint32_t commandLength, uint8_t* output, uint32_t* outputLength) {
    // The control request's own result says nothing about the slot; the
    // status query that follows does.
    static_cast<IIoctlOperation*>(this)->SCSendVendorCmd(command, commandLength, output, outputLength);
    // The flag must be cleared first, or SSCGetStatus would report the previous command's stored
    // answer instead of asking the slot.
    sscStatusCached = kNotCached;
    const int32_t query = static_cast<ISSCCmd*>(this)->SSCGetStatus(nullptr, nullptr);
    // A failed query leaves the flag cleared, so the next SSCGetStatus asks the device again.
    if (query == 0) {
        return 0;
    }
    sscStatusCached = kCached;
    return sscError == 0 ? query : 0;
}

// No request is sent. The local error code stands in place of the slot's error byte, and it is
// marked cached so that SSCGetStatus reports it alongside whatever sscStatus last held.
int32_t CVelDev::SscRefuse(uint8_t error) {
    sscStatusCached = kCached;
    sscError = error;
    return 0;
}

int32_t CVelDev::SscWrite(const uint8_t* header, uint32_t headerLength, const uint8_t* data, uint32_t dataLength) {
    if (data == nullptr || dataLength == 0) {
        return SscRefuse(kErrorBadBuffer);
    }
    // The reserve added to the length would wrap. For example, 0xFFFFFFF0 + 16 becomes 0, so such
    // lengths are refused.
    if (dataLength > std::numeric_limits<uint32_t>::max() - kWriteCommandReserve) {
        return SscRefuse(kErrorNoMemory);
    }
    // The nothrow form yields null instead of throwing, and unique_ptr releases the buffer on
    // every return.
    std::unique_ptr<uint8_t[]> command(new (std::nothrow) uint8_t[dataLength + kWriteCommandReserve]);
    if (!command) {
        return SscRefuse(kErrorNoMemory);
    }
    // The header goes first and the data follows it directly. An SLE write of 32 bytes sends 8 +
    // 32 = 40 bytes from a 48-byte buffer.
    std::memcpy(command.get(), header, headerLength);
    std::memcpy(command.get() + headerLength, data, dataLength);
    return SscExchange(command.get(), headerLength + dataLength, nullptr, nullptr);
}

// A cached answer returns 1 without any request. Otherwise the 3-byte query runs and its two bytes
// are stored. This method never sets the flag itself, so direct calls query the device each time
// until a command marks it cached.
int32_t CVelDev::SSCGetStatus(uint8_t* status, uint8_t* error) {
    if (sscStatusCached == kCached) {
        if (status != nullptr) *status = sscStatus;
        if (error != nullptr) *error = sscError;
        return 1;
    }
    CommandBlock command(kOpVendor, kVendorSmartCardSlot, kSlotStatusQuery);
    uint8_t answer[kStatusAnswerLength] = {};
    uint32_t answerLength = kStatusAnswerLength;
    const int32_t result = static_cast<IIoctlOperation*>(this)->SCSendVendorCmd(
        command.Bytes(), kShortCommandLength, answer, &answerLength);
    // On failure the stored bytes and the caller's outputs keep their old values.
    if (result == 0) {
        return 0;
    }
    // Any answer byte the device did not return stays zero from the initialisation.
    sscStatus = answer[0];
    sscError = answer[1];
    if (status != nullptr) *status = sscStatus;
    if (error != nullptr) *error = sscError;
    return result;
}

// The selector goes in byte 3 of F0 1B 00, and 4 bytes are sent. The response byte is written only
// when the exchange succeeds with a zero slot error.
int32_t CVelDev::SSCSelect(uint32_t selector, uint8_t* response) {
    CommandBlock command(kOpVendor, kVendorMemoryCardSlot, kSleSelect);
    command.Byte(3, selector);
    uint8_t answer[kSelectAnswerLength] = {};
    uint32_t answerLength = kSelectAnswerLength;
    const int32_t result = SscExchange(command.Bytes(), kSelectCommandLength, answer, &answerLength);
    if (result != 0 && response != nullptr) {
        *response = answer[0];
    }
    return result;
}

// P1-P3 fill bytes 3-5. The answer lands in output, and SCSendVendorCmd rewrites *outputLength
// with the count returned.
int32_t CVelDev::SSCI2CPowerOn(uint32_t p1, uint32_t p2, uint32_t p3, uint8_t* output, uint32_t* outputLength) {
    if (!OutputUsable(output, outputLength)) {
        return SscRefuse(kErrorBadBuffer);
    }
    CommandBlock command(kOpVendor, kVendorSmartCardSlot, kI2cPowerOn);
    command.Byte(3, p1).Byte(4, p2).Byte(5, p3);
    return SscExchange(command.Bytes(), kPowerOnCommandLength, output, outputLength);
}

int32_t CVelDev::SSCI2CPowerOff() {
    CommandBlock command(kOpVendor, kVendorSmartCardSlot, kI2cPowerOff);
    return SscExchange(command.Bytes(), kShortCommandLength, nullptr, nullptr);
}

int32_t CVelDev::SSCI2CReadData(uint32_t p1, uint32_t p2, uint32_t address, uint32_t length, uint32_t p5,
                                uint8_t* output, uint32_t* outputLength) {
    if (!OutputUsable(output, outputLength)) {
        return SscRefuse(kErrorBadBuffer);
    }
    CommandBlock command = I2cDataHeader(kI2cRead, p1, p2, address, length, p5);
    return SscExchange(command.Bytes(), kI2cDataCommandLength, output, outputLength);
}

int32_t CVelDev::SSCI2CWriteData(uint32_t p1, uint32_t p2, uint32_t address, uint32_t length, uint32_t p5,
                                 uint8_t* data, uint32_t dataLength) {
    const CommandBlock header = I2cDataHeader(kI2cWrite, p1, p2, address, length, p5);
    return SscWrite(header.Bytes(), kI2cDataCommandLength, data, dataLength);
}

// The string is as long as a data command. The value's low 24 bits fill bytes 5-7 and P3 fills
// byte 10, while bytes 4, 8 and 9 stay zero.
int32_t CVelDev::SSCI2CSetParameter(uint32_t p1, uint32_t value, uint32_t p3) {
    CommandBlock command(kOpVendor, kVendorSmartCardSlot, kI2cSetParameter);
    command.Byte(3, p1).Be24(5, value).Byte(10, p3);
    return SscExchange(command.Bytes(), kI2cDataCommandLength, nullptr, nullptr);
}

int32_t CVelDev::SSCSlePowerOn(uint32_t p1, uint32_t p2, uint32_t p3, uint8_t* output, uint32_t* outputLength) {
    if (!OutputUsable(output, outputLength)) {
        return SscRefuse(kErrorBadBuffer);
    }
    CommandBlock command(kOpVendor, kVendorMemoryCardSlot, kSlePowerOn);
    command.Byte(3, p1).Byte(4, p2).Byte(5, p3);
    return SscExchange(command.Bytes(), kPowerOnCommandLength, output, outputLength);
}

int32_t CVelDev::SSCSlePowerOff() {
    CommandBlock command(kOpVendor, kVendorMemoryCardSlot, kSlePowerOff);
    return SscExchange(command.Bytes(), kShortCommandLength, nullptr, nullptr);
}

// Address and length keep their low 16 bits in bytes 4-5 and 6-7, and P4 sits at byte 8. For
// example, address 0x0120 and length 16 give 01 20 00 10.
int32_t CVelDev::SSCSleReadData(uint32_t p1, uint32_t address, uint32_t length, uint32_t p4, uint8_t* output,
                                uint32_t* outputLength) {
    if (!OutputUsable(output, outputLength)) {
        return SscRefuse(kErrorBadBuffer);
    }
    CommandBlock command(kOpVendor, kVendorMemoryCardSlot, kSleRead);
    command.Byte(3, p1).Be16(4, address & kWordMask).Be16(6, length & kWordMask).Byte(8, p4);
    return SscExchange(command.Bytes(), kSleReadCommandLength, output, outputLength);
}

// The same fields as the read but without P4. The caller's data is appended at byte 8.
int32_t CVelDev::SSCSleWriteData(uint32_t p1, uint32_t address, uint32_t length, uint8_t* data,
                                 uint32_t dataLength) {
    CommandBlock header(kOpVendor, kVendorMemoryCardSlot, kSleWrite);
    header.Byte(3, p1).Be16(4, address & kWordMask).Be16(6, length & kWordMask);
    return SscWrite(header.Bytes(), kSleWriteHeaderLength, data, dataLength);
}

}  // namespace ordwen
