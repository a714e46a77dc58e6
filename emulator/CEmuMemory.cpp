/*
 * Models the reader's RAM and, behind three of its bytes, a 256-register PHY. Every Write lands in
 * RAM. Writes to the strobe byte also drive a small counter, and each completed 0, 0, 1 sequence
 * hands the command byte to OnStrobeComplete. That step machine builds the operation, register and
 * value from successive latches. Deltas, PhyDeltas and Restore save and rebuild this state
 * relative to PowerUp, so only changed bytes and the step counters need storing.
 */
#include "CEmuMemory.h"

namespace ordwen {
namespace emu {

namespace {
constexpr uint8_t kHighNibble = 0xF0;
constexpr uint8_t kLowNibble = 0x0F;
// PHY conversation: operation, register high nibble, register low nibble, and
// for a write the value's high and low nibble.
enum PhyStep { kExpectOperation = 0, kExpectRegisterHigh, kExpectRegisterLow, kExpectValueHigh, kExpectValueLow };

// Reset value of each PHY register. PhyDeltas compares against this same function, so the two stay
// consistent.
uint8_t PhyPowerUpValue(unsigned reg) { return static_cast<uint8_t>(reg ^ kPhyResetPattern); }
}  // namespace

CEmuMemory::CEmuMemory() { PowerUp(); }

uint8_t CEmuMemory::PowerUpValue(uint16_t address) const {
    return address == kWatchdogAddress ? kWatchdogInitial : 0;
}

void CEmuMemory::PowerUp() {
    bytes_.fill(0);
    // PowerUpValue mirrors this, so Deltas leaves out an untouched watchdog byte.
    bytes_[kWatchdogAddress] = kWatchdogInitial;
    for (unsigned r = 0; r < phy_.size(); ++r) phy_[r] = PhyPowerUpValue(r);
    strobeStep_ = 0;
    phyStep_ = kExpectOperation;
    phyOperation_ = phyRegister_ = phyValue_ = 0;
}

void CEmuMemory::Write(uint16_t address, uint8_t value) {
    bytes_[address] = value;
    if (address != kPhyStrobeAddress) return;
    // The strobe latches on a 1 that follows two 0s; anything else restarts it.
    if (value == 0) {
        // Extra zeros keep the count at 2, so 0, 0, 0, 1 also latches.
        strobeStep_ = strobeStep_ < 2 ? strobeStep_ + 1 : 2;
    } else if (value == 1 && strobeStep_ == 2) {
        strobeStep_ = 0;
        OnStrobeComplete();
    } else {
        strobeStep_ = 0;
    }
}

void CEmuMemory::OnStrobeComplete() {
    const uint8_t latched = bytes_[kPhyCommandAddress];
    switch (phyStep_) {
    case kExpectOperation:
        // Any other byte here is ignored, and the machine keeps waiting for an operation.
        if (latched == kPhyCommandRead || latched == kPhyCommandWrite) {
            phyOperation_ = latched;
            phyStep_ = kExpectRegisterHigh;
        }
        break;
    case kExpectRegisterHigh:
        // Register 0x5A takes two latches: first 0x50, where only the high nibble counts, then
        // 0x0A.
        phyRegister_ = latched & kHighNibble;
        phyStep_ = kExpectRegisterLow;
        break;
    case kExpectRegisterLow:
        phyRegister_ = static_cast<uint8_t>(phyRegister_ | (latched & kLowNibble));
        if (phyOperation_ == kPhyCommandRead) {
            // A read ends the exchange right after the register, with the answer placed in the
            // result byte.
            bytes_[kPhyResultAddress] = phy_[phyRegister_];
            phyStep_ = kExpectOperation;
        } else {
            phyStep_ = kExpectValueHigh;
        }
        break;
    case kExpectValueHigh:
        phyValue_ = latched & kHighNibble;
        phyStep_ = kExpectValueLow;
        break;
    default:
        phy_[phyRegister_] = static_cast<uint8_t>(phyValue_ | (latched & kLowNibble));
        phyStep_ = kExpectOperation;
        break;
    }
}

std::map<uint16_t, uint8_t> CEmuMemory::Deltas() const {
    std::map<uint16_t, uint8_t> out;
    // A 32-bit counter is used because a 16-bit one could never pass the last address of 64 KiB.
    for (uint32_t a = 0; a < kMemorySize; ++a) {
        const uint16_t address = static_cast<uint16_t>(a);
        if (bytes_[a] != PowerUpValue(address)) out[address] = bytes_[a];
    }
    return out;
}

std::map<uint8_t, uint8_t> CEmuMemory::PhyDeltas() const {
    std::map<uint8_t, uint8_t> out;
    for (unsigned r = 0; r < phy_.size(); ++r)
        if (phy_[r] != PhyPowerUpValue(r)) out[static_cast<uint8_t>(r)] = phy_[r];
    return out;
}

void CEmuMemory::Restore(const std::map<uint16_t, uint8_t>& memory, const std::map<uint8_t, uint8_t>& phy,
                         int phyStep, int strobeStep, uint8_t phyOperation, uint8_t phyRegister,
                         uint8_t phyValue) {
    // Clears everything first, so addresses missing from the maps return to their power-up values.
    PowerUp();
    for (const auto& m : memory) bytes_[m.first] = m.second;
    for (const auto& p : phy) phy_[p.first] = p.second;
    phyStep_ = phyStep;
    strobeStep_ = strobeStep;
    phyOperation_ = phyOperation;
    phyRegister_ = phyRegister;
    phyValue_ = phyValue;
}

}  // namespace emu
}  // namespace ordwen
