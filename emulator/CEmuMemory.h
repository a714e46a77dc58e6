// The reader's 64 KiB internal memory. Three bytes of it are the window onto
// the PHY: a value written to 0xFE40 is latched by the strobe sequence 0, 0, 1
// on 0xFE42, and the PHY answers a register read in 0xFE36.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "EmuConstants.h"

namespace ordwen {
namespace emu {

class CEmuMemory {
public:
    CEmuMemory();

    // Power-up contents: RAM cleared, watchdog armed, PHY registers at their
    // reset values and the strobe sequence idle.
    void PowerUp();

    uint8_t Read(uint16_t address) const { return bytes_[address]; }
    // Writes go through the PHY window logic.
    void Write(uint16_t address, uint8_t value);

    uint8_t PhyRegister(uint8_t reg) const { return phy_[reg]; }

    // Differences from the power-up contents, for the state file.
    std::map<uint16_t, uint8_t> Deltas() const;
    std::map<uint8_t, uint8_t> PhyDeltas() const;
    void Restore(const std::map<uint16_t, uint8_t>& memory, const std::map<uint8_t, uint8_t>& phy,
                 int phyStep, int strobeStep, uint8_t phyOperation, uint8_t phyRegister, uint8_t phyValue);

    int PhyStep() const { return phyStep_; }
    int StrobeStep() const { return strobeStep_; }
    uint8_t PhyOperation() const { return phyOperation_; }
    uint8_t PhyRegisterLatched() const { return phyRegister_; }
    uint8_t PhyValueLatched() const { return phyValue_; }

private:
    void OnStrobeComplete();
    uint8_t PowerUpValue(uint16_t address) const;

    std::array<uint8_t, kMemorySize> bytes_;
    std::array<uint8_t, 256> phy_;
    int strobeStep_ = 0;    // how much of 0, 0, 1 has been seen on 0xFE42
    int phyStep_ = 0;       // which latched value the PHY expects next
    uint8_t phyOperation_ = 0;
    uint8_t phyRegister_ = 0;
    uint8_t phyValue_ = 0;
};

}  // namespace emu
}  // namespace ordwen
