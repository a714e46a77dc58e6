/*
 * Builds the USB device identity that an emulated reader shows on the bus. The product ID and
 * serial come from the reader, and the vendor ID and both descriptor strings are fixed. The device
 * release is packed from the reader's inquiry revision by ReleaseOf.
 */
#include "GadgetIdentity.h"

namespace ordwen {
namespace emu {

namespace {
constexpr char kManufacturer[] = "Brenmoor";
constexpr char kProduct[] = "Card Reader";
constexpr int kNibbleBits = 4;
constexpr uint16_t kDigitMask = 0x0F;

// "2.05" -> 0x0205; characters that are not digits count as 0.
uint16_t ReleaseOf(const std::string& revision) {
    uint16_t bcd = 0;
    for (char c : revision) {
        if (c == '.') continue;
        const uint16_t digit = (c >= '0' && c <= '9') ? static_cast<uint16_t>(c - '0') : 0;
        // Each character shifts in one nibble, so "2.05" goes 0x2, 0x20, 0x205. Only the last four
        // digits fit in 16 bits: with a fifth digit, the first one is shifted out.
        bcd = static_cast<uint16_t>((bcd << kNibbleBits) | (digit & kDigitMask));
    }
    return bcd;
}
}  // namespace

GadgetIdentity IdentityOf(const CEmuReader& reader) {
    GadgetIdentity id;
    id.vendorId = kVelUsbVendorId;
    id.productId = reader.ProductId();
    id.deviceRelease = ReleaseOf(reader.InquiryRevision());
    id.manufacturer = kManufacturer;
    id.product = kProduct;
    id.serial = reader.Serial();
    return id;
}

}  // namespace emu
}  // namespace ordwen
