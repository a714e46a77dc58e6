// The reader's 64 KiB flash with the physics of NOR flash: erasing sets bytes
// to 0xFF and programming can only clear bits, so writing over data that was
// not erased leaves the AND of old and new and a read-back compare notices.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "EmuConstants.h"

namespace ordwen {
namespace emu {

class CEmuFlash {
public:
    CEmuFlash();

    // The image a new reader leaves the factory with: blank, the revision at
    // 0x10 and a vendor-information area at the top.
    void Format(const std::string& revision, const std::string& serial);

    // keepVendorInfo leaves 0xF000..0xFFFF as it is.
    void Erase(bool keepVendorInfo);

    // False when the range leaves the flash; nothing is programmed then.
    bool Program(uint32_t address, const uint8_t* data, uint32_t count);
    bool Read(uint32_t address, uint8_t* data, uint32_t count) const;
    bool Equals(uint32_t address, const uint8_t* data, uint32_t count) const;

    std::string Revision() const;
    const uint8_t* Bytes() const { return bytes_.data(); }
    uint8_t* MutableBytes() { return bytes_.data(); }

private:
    std::array<uint8_t, kFlashSize> bytes_;
};

}  // namespace emu
}  // namespace ordwen
