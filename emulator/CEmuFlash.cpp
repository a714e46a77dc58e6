/*
 * Holds the flash image as one byte array that every method indexes directly. Format and Erase
 * rewrite whole regions. Program, Read and Equals share one range check that rejects any span
 * running past the end. Revision reads back whatever Format left at the revision offset.
 */
#include "CEmuFlash.h"

#include <algorithm>
#include <cstring>

namespace ordwen {
namespace emu {

namespace {
constexpr uint8_t kErased = 0xFF;
constexpr char kVendorInfoTag[] = "VELINFO";
constexpr uint32_t kVendorInfoSerialOffset = 0x10;
constexpr uint8_t kVendorPatternStep = 0x3B;
}  // namespace

CEmuFlash::CEmuFlash() { bytes_.fill(kErased); }

void CEmuFlash::Format(const std::string& revision, const std::string& serial) {
    bytes_.fill(kErased);
    // Copies at most kRevisionLength characters. A shorter revision leaves the rest at 0xFF, and
    // Revision then returns those bytes as part of its fixed-length string.
    for (uint32_t i = 0; i < kRevisionLength && i < revision.size(); ++i)
        bytes_[kRevisionOffset + i] = static_cast<uint8_t>(revision[i]);
    // A pattern that no erase or blank image produces, so a test can see
    // whether the area survived.
    for (uint32_t a = kVendorInfoStart; a < kFlashSize; ++a)
        bytes_[a] = static_cast<uint8_t>((a - kVendorInfoStart) * kVendorPatternStep);
    // sizeof counts the terminator, so the tag is copied together with its zero byte.
    std::memcpy(&bytes_[kVendorInfoStart], kVendorInfoTag, sizeof kVendorInfoTag);
    // The serial is cut to 16 bytes and copied without a terminator.
    std::memcpy(&bytes_[kVendorInfoStart + kVendorInfoSerialOffset], serial.data(),
                std::min<size_t>(serial.size(), kVendorInfoSerialOffset));
}

void CEmuFlash::Erase(bool keepVendorInfo) {
    const uint32_t end = keepVendorInfo ? kVendorInfoStart : kFlashSize;
    std::fill(bytes_.begin(), bytes_.begin() + end, kErased);
}

bool CEmuFlash::Program(uint32_t address, const uint8_t* data, uint32_t count) {
    // Written as count > size - address so that address + count cannot wrap; an address equal to
    // the size with count 0 is accepted.
    if (address > kFlashSize || count > kFlashSize - address) return false;
    // AND, not copy: programming 0xF0 over 0x3C leaves 0x30.
    for (uint32_t i = 0; i < count; ++i) bytes_[address + i] &= data[i];
    return true;
}

bool CEmuFlash::Read(uint32_t address, uint8_t* data, uint32_t count) const {
    if (address > kFlashSize || count > kFlashSize - address) return false;
    // With count 0 nothing is copied, so data may then be null.
    if (count) std::memcpy(data, &bytes_[address], count);
    return true;
}

bool CEmuFlash::Equals(uint32_t address, const uint8_t* data, uint32_t count) const {
    if (address > kFlashSize || count > kFlashSize - address) return false;
    return count == 0 || std::memcmp(&bytes_[address], data, count) == 0;
}

std::string CEmuFlash::Revision() const {
    return std::string(reinterpret_cast<const char*>(&bytes_[kRevisionOffset]), kRevisionLength);
}

}  // namespace emu
}  // namespace ordwen
