// A synchronous memory card in the reader's slot: SLE4442 (256 bytes, 3-byte
// PSC, 3-bit error counter in the security area) or SLE4428 (1024 bytes, PSC
// at 0x3FE..0x3FF, 8-bit error counter at 0x3FD). Commands are the cards' own
// command bytes as the reader passes them through.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ordwen {
namespace emu {

enum class CardType { None, Sle4442, Sle4428 };

enum class CardResult { Ok, NoCard, BadCommand, BadRange, Refused };

class CEmuMemoryCard {
public:
    // Factory contents of a fresh card with the given PSC bytes.
    void Insert(CardType type, const std::vector<uint8_t>& psc);

    CardType Type() const { return type_; }
    bool Present() const { return type_ != CardType::None; }
    bool Powered() const { return powered_; }
    void PowerOn();
    void PowerOff();

    // The answer to reset: the first four bytes of the card's memory.
    std::vector<uint8_t> AnswerToReset() const;

    // count is the card-level byte count; out receives count bytes.
    CardResult Read(uint8_t command, uint16_t address, uint8_t* out, uint32_t count) const;
    CardResult Write(uint8_t command, uint16_t address, const uint8_t* data, uint32_t count);

    uint8_t ErrorCounter() const { return errorCounter_; }
    bool Unlocked() const { return unlocked_; }

    // State-file form: one token without spaces, and back.
    std::string Serialize() const;
    bool Deserialize(const std::string& text);

private:
    uint8_t FullCounter() const;
    size_t MemorySize() const;
    void WriteCounter(uint8_t value, bool erase);
    void Compare(int pscIndex, uint8_t value);
    void ResetCompares();

    CardType type_ = CardType::None;
    std::vector<uint8_t> memory_;
    std::vector<uint8_t> psc_;
    uint8_t errorCounter_ = 0;
    bool powered_ = false;
    bool unlocked_ = false;
    bool attemptArmed_ = false;         // a counter bit was spent for the compares that follow
    std::vector<uint8_t> compared_;     // per PSC byte: 0 not compared, 1 equal, 2 different
};

const char* CardTypeName(CardType type);
bool ParseCardType(const std::string& text, CardType& type);

}  // namespace emu
}  // namespace ordwen
