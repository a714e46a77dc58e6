/*
 * Emulates the reader's smart-card slot. Execute reads a vendor command string whose byte 1 picks
 * one of two groups. The I2C group is served from a 256-byte in-memory array and three parameter
 * bytes. The memory-card group is passed on to the CEmuMemoryCard given with each call. Every
 * completed command stores its error byte in error_, which a later status query returns beside
 * Status() without overwriting it. Serialize and Deserialize carry the four fields as one
 * comma-separated hex line.
 */
#include "CEmuSmartCardSlot.h"

#include <algorithm>
#include <cstring>

#include "EmuBytes.h"
#include "EmuConstants.h"
#include "EmuText.h"

namespace ordwen {
namespace emu {

namespace {
// The smart-card slot code drives the I2C mode, the memory-card slot code the
// synchronous memory card.
constexpr uint8_t kGroupI2c = kVendorSmartCardSlot;
constexpr uint8_t kGroupSle = kVendorMemoryCardSlot;
constexpr uint32_t kCommandHeader = 3;
// Byte 1 is the group and byte 2 the command, as Execute reads them; the address sits in bytes 5
// to 7 and the count in bytes 8 and 9, and written data starts at offset 11.
constexpr uint32_t kI2cReadLength = 11;   // F0 1A 03 P1 P2 A2 A1 A0 N1 N0 P5
constexpr uint32_t kI2cParameterLength = 11;
// Byte 3 (P1) is handed to the memory card unchanged; the address is in bytes 4 and 5 and the
// count in bytes 6 and 7.
constexpr uint32_t kSleReadLength = 9;    // F0 1B 03 P1 A1 A0 N1 N0 P4
constexpr uint32_t kSleWriteHeader = 8;   // F0 1B 04 P1 A1 A0 N1 N0
constexpr uint32_t kSelectLength = 4;
constexpr uint32_t kPowerOnLength = 6;
constexpr uint32_t kStatusAnswerLength = 2;
constexpr uint8_t kSelectAccepted = 0x00;
constexpr uint8_t kI2cAnswer[] = {0x49, 0x32, 0x43, 0x01};  // "I2C" and the slot's protocol version
constexpr size_t kI2cParameterCount = 3;

// Any CardResult not listed here is reported as an unknown command.
uint8_t ErrorOf(CardResult r) {
    switch (r) {
    case CardResult::Ok: return kSscErrorNone;
    case CardResult::NoCard: return kSscErrorNoCard;
    case CardResult::BadRange: return kSscErrorBadRange;
    case CardResult::Refused: return kSscErrorRefused;
    default: return kSscErrorUnknownCommand;
    }
}
}  // namespace

// The I2C memory starts with every byte 0xFF; PowerUp then resets the remaining state.
CEmuSmartCardSlot::CEmuSmartCardSlot() : i2cMemory_(kI2cMemorySize, 0xFF) { PowerUp(); }

// The I2C memory is left alone, so its contents survive a power-up.
void CEmuSmartCardSlot::PowerUp() {
    error_ = kSscErrorNone;
    i2cPowered_ = false;
    i2cParameters_.assign(kI2cParameterCount, 0);
}

// A powered I2C mode or a powered card reports powered whether or not a card is present; only
// otherwise does presence decide.
uint8_t CEmuSmartCardSlot::Status(const CEmuMemoryCard& card) const {
    if (i2cPowered_ || card.Powered()) return kSscStatusPowered;
    return card.Present() ? kSscStatusCardPresent : kSscStatusNoCard;
}

bool CEmuSmartCardSlot::Execute(CEmuMemoryCard& card, const uint8_t* in, uint32_t inLength, uint8_t* out,
                                uint32_t outLength, uint32_t& returned) {
    returned = 0;
    // A refused request returns false and leaves error_ as it was, so the status query still
    // reports the previous command.
    if (in == nullptr || inLength < kCommandHeader || in[0] != kOpVendor) return false;
    const uint8_t group = in[1], command = in[2];

    if (group == kGroupI2c && command == kSlotStatusQuery) {
        // The query reports on the previous command and does not replace it.
        if (out == nullptr || outLength < kStatusAnswerLength) return false;
        out[0] = Status(card);
        out[1] = error_;
        returned = kStatusAnswerLength;
        return true;
    }

    // Every branch below falls through to the store into error_, so a rejected command still
    // returns true.
    uint8_t error = kSscErrorNone;
    if (group == kGroupI2c) {
        switch (command) {
        case kSlotPowerOn:
            if (inLength < kPowerOnLength) { error = kSscErrorBadRange; break; }
            i2cPowered_ = true;
            // The four-byte answer is cut to the caller's buffer, e.g. outLength 2 yields only the
            // first two bytes.
            returned = std::min<uint32_t>(outLength, sizeof kI2cAnswer);
            if (out) std::memcpy(out, kI2cAnswer, returned);
            break;
        case kSlotPowerOff:
            i2cPowered_ = false;
            break;
        case kSlotRead: case kSlotWrite: {
            if (inLength < kI2cReadLength) { error = kSscErrorBadRange; break; }
            if (!i2cPowered_) { error = kSscErrorNotPowered; break; }
            // Bytes 00 00 10 00 04 give address 16 and count 4; the sum is checked against 256. A
            // 24-bit address plus a 16-bit count cannot wrap a uint32_t.
            const uint32_t address = Be24(in + 5), count = Be16(in + 8);
            if (address + count > i2cMemory_.size()) { error = kSscErrorBadRange; break; }
            if (command == kSlotRead) {
                if (out == nullptr || outLength < count) { error = kSscErrorBadRange; break; }
                std::copy(i2cMemory_.begin() + address, i2cMemory_.begin() + address + count, out);
                returned = count;
            } else {
                // The write payload must follow the 11-byte header in full, e.g. count 4 needs
                // inLength of at least 15.
                if (inLength < kI2cReadLength + count) { error = kSscErrorBadRange; break; }
                std::copy(in + kI2cReadLength, in + kI2cReadLength + count, i2cMemory_.begin() + address);
            }
            break;
        }
        case kSlotSetParameter:
            if (inLength < kI2cParameterLength) { error = kSscErrorBadRange; break; }
            // Bytes 5 to 7 replace all three parameters at once.
            i2cParameters_ = {in[5], in[6], in[7]};
            break;
        default:
            error = kSscErrorUnknownCommand;
        }
    } else if (group == kGroupSle) {
        switch (command) {
        case kSlotSelect:
            if (inLength < kSelectLength) { error = kSscErrorBadRange; break; }
            // Select is always accepted; with no output buffer nothing is returned, but it still
            // succeeds.
            if (out && outLength >= 1) { out[0] = kSelectAccepted; returned = 1; }
            break;
        case kSlotPowerOn: {
            if (!card.Present()) { error = kSscErrorNoCard; break; }
            card.PowerOn();
            // The answer-to-reset is taken after power-on and truncated to outLength like the I2C
            // answer.
            const std::vector<uint8_t> atr = card.AnswerToReset();
            returned = std::min<uint32_t>(outLength, static_cast<uint32_t>(atr.size()));
            if (out) std::copy(atr.begin(), atr.begin() + returned, out);
            break;
        }
        case kSlotPowerOff:
            card.PowerOff();
            break;
        case kSlotRead: case kSlotWrite: {
            // A read frame is 9 bytes including its trailing P4; a write has an 8-byte header
            // followed directly by the data.
            const uint32_t header = command == kSlotRead ? kSleReadLength : kSleWriteHeader;
            if (inLength < header) { error = kSscErrorBadRange; break; }
            // The checks run in order: length, then presence, then power. A short frame reports a
            // bad range even when no card is inserted.
            if (!card.Present()) { error = kSscErrorNoCard; break; }
            if (!card.Powered()) { error = kSscErrorNotPowered; break; }
            const uint16_t address = static_cast<uint16_t>(Be16(in + 4));
            const uint32_t count = Be16(in + 6);
            if (command == kSlotRead) {
                if (out == nullptr || outLength < count) { error = kSscErrorBadRange; break; }
                error = ErrorOf(card.Read(in[3], address, out, count));
                // returned stays 0 when the card reports an error.
                if (error == kSscErrorNone) returned = count;
            } else {
                if (inLength < header + count) { error = kSscErrorBadRange; break; }
                error = ErrorOf(card.Write(in[3], address, in + header, count));
            }
            break;
        }
        default:
            error = kSscErrorUnknownCommand;
        }
    } else {
        error = kSscErrorUnknownCommand;
    }
    error_ = error;
    return true;
}

// The fields are, in order: error byte, I2C power flag as 0 or 1, the three parameters, and the
// whole I2C memory. This is the exact layout Deserialize checks.
std::string CEmuSmartCardSlot::Serialize() const {
    return HexByte(error_) + ',' + (i2cPowered_ ? "1" : "0") + ',' +
           HexEncode(i2cParameters_.data(), i2cParameters_.size()) + ',' +
           HexEncode(i2cMemory_.data(), i2cMemory_.size());
}

// Every field is validated before any member is assigned, so a false return leaves the slot
// unchanged.
bool CEmuSmartCardSlot::Deserialize(const std::string& text) {
    const std::vector<std::string> parts = Split(text, ',');
    std::vector<uint8_t> error, parameters, memory;
    constexpr size_t kFields = 4;
    if (parts.size() != kFields || !HexDecode(parts[0], error) || error.size() != 1 ||
        (parts[1] != "0" && parts[1] != "1") || !HexDecode(parts[2], parameters) ||
        parameters.size() != kI2cParameterCount || !HexDecode(parts[3], memory) || memory.size() != kI2cMemorySize)
        return false;
    error_ = error[0];
    i2cPowered_ = parts[1] == "1";
    i2cParameters_ = parameters;
    i2cMemory_ = memory;
    return true;
}

}  // namespace emu
}  // namespace ordwen
