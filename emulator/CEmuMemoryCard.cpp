/*
 * Emulates both card types on shared storage. memory_ holds the card bytes, psc_ the secret code,
 * errorCounter_ the remaining tries, and compared_ the result of each PSC byte comparison since
 * the last counter write. Read and Write dispatch on the card's own command bytes. Comparisons and
 * counter writes together form the unlock sequence: a counter bit is spent, every PSC byte is
 * compared, and the counter is written back to full. For SLE4428 the counter and PSC are mirrored
 * in memory_. Serialize and Deserialize carry the whole state as one comma-separated token.
 */
#include "CEmuMemoryCard.h"

#include <algorithm>

#include "EmuText.h"

namespace ordwen {
namespace emu {

namespace {
constexpr size_t kSle4442MemorySize = 256;
constexpr size_t kSle4428MemorySize = 1024;
constexpr size_t kSle4442PscLength = 3;
constexpr size_t kSle4428PscLength = 2;
constexpr uint8_t kSle4442FullCounter = 0x07;
constexpr uint8_t kSle4428FullCounter = 0xFF;
constexpr uint8_t kErased = 0xFF;
constexpr uint8_t kAtr4442[] = {0xA2, 0x13, 0x10, 0x91};
constexpr uint8_t kAtr4428[] = {0x92, 0x23, 0x10, 0x91};
constexpr size_t kAtrLength = 4;

// SLE4442 command bytes.
constexpr uint8_t k4442ReadMain = 0x30;
constexpr uint8_t k4442UpdateMain = 0x38;
constexpr uint8_t k4442ReadSecurity = 0x31;
constexpr uint8_t k4442UpdateSecurity = 0x39;
constexpr uint8_t k4442Compare = 0x33;
constexpr uint16_t k4442SecuritySize = 4;

// SLE4428 command bytes and addresses.
constexpr uint8_t k4428Read = 0x0E;
constexpr uint8_t k4428WriteErase = 0x33;
constexpr uint8_t k4428WriteNoErase = 0x32;
constexpr uint8_t k4428Compare = 0x0D;
constexpr uint16_t k4428CounterAddress = 0x3FD;
constexpr uint16_t k4428PscAddress = 0x3FE;

constexpr uint8_t kNotCompared = 0, kCompareEqual = 1, kCompareDifferent = 2;

// Clears the lowest set bit: 0x07 becomes 0x06, then 0x04, then 0x00. An SLE4442 therefore allows
// three failures and an SLE4428 eight; 0 stays 0.
uint8_t ClearLowestBit(uint8_t v) { return static_cast<uint8_t>(v & (v - 1)); }
}  // namespace

const char* CardTypeName(CardType type) {
    switch (type) {
    case CardType::Sle4442: return "sle4442";
    case CardType::Sle4428: return "sle4428";
    default: return "none";
    }
}

bool ParseCardType(const std::string& text, CardType& type) {
    if (text == "none") type = CardType::None;
    else if (text == "sle4442") type = CardType::Sle4442;
    else if (text == "sle4428") type = CardType::Sle4428;
    else return false;
    return true;
}

uint8_t CEmuMemoryCard::FullCounter() const {
    return type_ == CardType::Sle4442 ? kSle4442FullCounter : kSle4428FullCounter;
}

size_t CEmuMemoryCard::MemorySize() const {
    return type_ == CardType::Sle4442 ? kSle4442MemorySize : kSle4428MemorySize;
}

void CEmuMemoryCard::Insert(CardType type, const std::vector<uint8_t>& psc) {
    type_ = type;
    powered_ = unlocked_ = attemptArmed_ = false;
    memory_.clear();
    psc_.clear();
    compared_.clear();
    errorCounter_ = 0;
    if (type == CardType::None) return;
    // Erased memory with the answer to reset in its first four bytes. Writing those bytes after
    // unlocking changes what AnswerToReset returns.
    memory_.assign(MemorySize(), kErased);
    const uint8_t* atr = type == CardType::Sle4442 ? kAtr4442 : kAtr4428;
    std::copy(atr, atr + kAtrLength, memory_.begin());
    psc_ = psc;
    // A short PSC input is padded with 0xFF, and a long one is cut to 3 or 2 bytes.
    psc_.resize(type == CardType::Sle4442 ? kSle4442PscLength : kSle4428PscLength, kErased);
    compared_.assign(psc_.size(), kNotCompared);
    errorCounter_ = FullCounter();
    if (type == CardType::Sle4428) {
        memory_[k4428CounterAddress] = errorCounter_;
        memory_[k4428PscAddress] = psc_[0];
        memory_[k4428PscAddress + 1] = psc_[1];
    }
}

void CEmuMemoryCard::PowerOn() {
    if (!Present()) return;
    powered_ = true;
    // A power cycle locks the card again and forgets any comparisons.
    unlocked_ = attemptArmed_ = false;
    ResetCompares();
}

void CEmuMemoryCard::PowerOff() {
    powered_ = unlocked_ = attemptArmed_ = false;
    ResetCompares();
}

std::vector<uint8_t> CEmuMemoryCard::AnswerToReset() const {
    if (!Present()) return {};
    return std::vector<uint8_t>(memory_.begin(), memory_.begin() + kAtrLength);
}

void CEmuMemoryCard::ResetCompares() { std::fill(compared_.begin(), compared_.end(), kNotCompared); }

void CEmuMemoryCard::Compare(int pscIndex, uint8_t value) {
    compared_[pscIndex] = (psc_[pscIndex] == value) ? kCompareEqual : kCompareDifferent;
}

// The counter can only lose bits, except right after a complete, correct PSC
// comparison: then writing it back to full unlocks the card. A restore that
// was not preceded by spending a bit costs one, so wrong guesses are never free.
void CEmuMemoryCard::WriteCounter(uint8_t value, bool erase) {
    const uint8_t full = FullCounter();
    // Bits beyond the counter width are dropped, so an SLE4442 keeps only the low three.
    value &= full;
    if (unlocked_) {
        // When unlocked, an erase write sets the counter directly and a plain write ANDs into it.
        errorCounter_ = erase ? value : static_cast<uint8_t>(errorCounter_ & value);
    } else if ((value & ~errorCounter_ & full) == 0 || !erase) {
        const uint8_t next = static_cast<uint8_t>(errorCounter_ & value);
        if (next != errorCounter_) attemptArmed_ = true;
        errorCounter_ = next;
        // Comparisons made before a spend do not count; they must come after it.
        ResetCompares();
    } else {
        const bool allEqual = std::all_of(compared_.begin(), compared_.end(),
                                          [](uint8_t c) { return c == kCompareEqual; });
        // Trace: the counter is 0x06 after a spend and all three bytes compared equal, so an erase
        // write of 0x07 unlocks with counter 0x07. If one byte was wrong, the counter stays 0x06
        // because the armed bit already paid; unarmed, it drops to 0x04. A counter of 0 can never
        // unlock.
        if (allEqual && errorCounter_ != 0) {
            unlocked_ = true;
            errorCounter_ = value;
        } else if (!attemptArmed_) {
            errorCounter_ = ClearLowestBit(errorCounter_);
        }
        attemptArmed_ = false;
        ResetCompares();
    }
    // Keeps the SLE4428 counter byte at 0x3FD in step with errorCounter_.
    if (type_ == CardType::Sle4428) memory_[k4428CounterAddress] = errorCounter_;
}

CardResult CEmuMemoryCard::Read(uint8_t command, uint16_t address, uint8_t* out, uint32_t count) const {
    if (!Present()) return CardResult::NoCard;
    if (type_ == CardType::Sle4442) {
        if (command == k4442ReadMain) {
            if (address + count > memory_.size()) return CardResult::BadRange;
            std::copy(memory_.begin() + address, memory_.begin() + address + count, out);
            return CardResult::Ok;
        }
        if (command == k4442ReadSecurity) {
            // Security memory: byte 0 is the counter, and bytes 1 to 3 are the PSC.
            if (address + count > k4442SecuritySize) return CardResult::BadRange;
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t a = address + i;
                // The PSC reads as zeros until the card is unlocked.
                out[i] = a == 0 ? errorCounter_ : (unlocked_ ? psc_[a - 1] : 0);
            }
            return CardResult::Ok;
        }
        return CardResult::BadCommand;
    }
    if (command != k4428Read) return CardResult::BadCommand;
    if (address + count > memory_.size()) return CardResult::BadRange;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t a = address + i;
        // The counter at 0x3FD stays readable while locked; only the PSC bytes read as 0xFF.
        out[i] = (a >= k4428PscAddress && !unlocked_) ? kErased : memory_[a];
    }
    return CardResult::Ok;
}

CardResult CEmuMemoryCard::Write(uint8_t command, uint16_t address, const uint8_t* data, uint32_t count) {
    if (!Present()) return CardResult::NoCard;
    if (type_ == CardType::Sle4442) {
        switch (command) {
        case k4442UpdateMain:
            if (address + count > memory_.size()) return CardResult::BadRange;
            if (!unlocked_) return CardResult::Refused;
            std::copy(data, data + count, memory_.begin() + address);
            return CardResult::Ok;
        case k4442UpdateSecurity:
            if (address + count > k4442SecuritySize) return CardResult::BadRange;
            // While locked, only a write confined to byte 0, the counter, is allowed; it still
            // goes through WriteCounter's rules.
            if (address + count > 1 && !unlocked_) return CardResult::Refused;
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t a = address + i;
                if (a == 0) WriteCounter(data[i], true);
                else psc_[a - 1] = data[i];
            }
            return CardResult::Ok;
        case k4442Compare:
            // Compare addresses 1 to 3 select PSC bytes 0 to 2, and only the first data byte is
            // used.
            if (address < 1 || address > psc_.size() || count < 1) return CardResult::BadRange;
            Compare(address - 1, data[0]);
            return CardResult::Ok;
        default:
            return CardResult::BadCommand;
        }
    }
    switch (command) {
    case k4428WriteErase:
    case k4428WriteNoErase: {
        if (address + count > memory_.size()) return CardResult::BadRange;
        // While locked, the only write allowed is a single byte at 0x3FD, the counter.
        const bool touchesOnlyCounter = address == k4428CounterAddress && count == 1;
        if (!touchesOnlyCounter && !unlocked_) return CardResult::Refused;
        const bool erase = command == k4428WriteErase;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t a = address + i;
            if (a == k4428CounterAddress) {
                WriteCounter(data[i], erase);
                continue;
            }
            // A write without erase can only clear bits, as with the counter. PSC bytes written
            // here also update psc_, which Compare uses.
            memory_[a] = erase ? data[i] : static_cast<uint8_t>(memory_[a] & data[i]);
            if (a >= k4428PscAddress) psc_[a - k4428PscAddress] = memory_[a];
        }
        return CardResult::Ok;
    }
    case k4428Compare:
        if (address < k4428PscAddress || address >= k4428PscAddress + psc_.size() || count < 1)
            return CardResult::BadRange;
        Compare(address - k4428PscAddress, data[0]);
        return CardResult::Ok;
    default:
        return CardResult::BadCommand;
    }
}

std::string CEmuMemoryCard::Serialize() const {
    if (type_ == CardType::None) return "none";
    std::string out = CardTypeName(type_);
    out += ',' + HexEncode(psc_.data(), psc_.size());
    out += ',' + HexByte(errorCounter_);
    // Three flag digits in the order powered, unlocked, armed; "110" is a powered, unlocked card
    // with no attempt armed.
    out += ',' + std::string(powered_ ? "1" : "0") + (unlocked_ ? "1" : "0") + (attemptArmed_ ? "1" : "0");
    out += ',' + HexEncode(compared_.data(), compared_.size());
    out += ',' + HexEncode(memory_.data(), memory_.size());
    return out;
}

bool CEmuMemoryCard::Deserialize(const std::string& text) {
    const std::vector<std::string> parts = Split(text, ',');
    CardType type;
    if (parts.empty() || !ParseCardType(parts[0], type)) return false;
    if (type == CardType::None) {
        Insert(CardType::None, {});
        return parts.size() == 1;
    }
    constexpr size_t kFields = 6;
    if (parts.size() != kFields) return false;
    std::vector<uint8_t> psc, counter, compared, memory;
    if (!HexDecode(parts[1], psc) || !HexDecode(parts[2], counter) || counter.size() != 1 ||
        parts[3].size() != 3 || !HexDecode(parts[4], compared) || !HexDecode(parts[5], memory))
        return false;
    // Insert sizes psc_, compared_ and memory_ for the type, and the decoded fields must match
    // those sizes, for example 3 PSC bytes and 256 memory bytes for an SLE4442.
    Insert(type, psc);
    if (psc.size() != psc_.size() || compared.size() != compared_.size() || memory.size() != memory_.size())
        return false;
    errorCounter_ = counter[0];
    // Any character other than '1' reads as false.
    powered_ = parts[3][0] == '1';
    unlocked_ = parts[3][1] == '1';
    attemptArmed_ = parts[3][2] == '1';
    compared_ = compared;
    memory_ = memory;
    return true;
}

}  // namespace emu
}  // namespace ordwen
