// The smart-card slot of a reader on the vendor's smart-card driver: it takes
// the vendor command strings (F0 1A .. for the I2C mode, F0 1B .. for the
// synchronous memory card) and keeps the status and error bytes of the last
// command for the status query.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CEmuMemoryCard.h"

namespace ordwen {
namespace emu {

class CEmuSmartCardSlot {
public:
    CEmuSmartCardSlot();

    // One control request. Returns false when the request itself is refused
    // (too short, output too small for the answer); a command the reader
    // rejects completes with an error byte for the status query instead.
    bool Execute(CEmuMemoryCard& card, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                 uint32_t outputLength, uint32_t& returned);

    void PowerUp();
    uint8_t Status(const CEmuMemoryCard& card) const;
    uint8_t LastError() const { return error_; }

    std::string Serialize() const;
    bool Deserialize(const std::string& text);

private:
    uint8_t error_;
    bool i2cPowered_;
    std::vector<uint8_t> i2cParameters_;
    std::vector<uint8_t> i2cMemory_;
};

}  // namespace emu
}  // namespace ordwen
