#include "CBotTransport.h"

#include <algorithm>

namespace ordwen {
namespace emu {

namespace {
// Wrapper fields (little-endian).
constexpr uint32_t kCbwTagField = 4;
constexpr uint32_t kCbwLengthField = 8;
constexpr uint32_t kCbwFlagsField = 12;
constexpr uint32_t kCbwLunField = 13;
constexpr uint32_t kCbwCdbLengthField = 14;
constexpr uint32_t kCbwCdbField = 15;
constexpr uint32_t kCswTagField = 4;
constexpr uint32_t kCswResidueField = 8;
constexpr uint32_t kCswStatusField = 12;
constexpr uint8_t kCbwFlagsReserved = 0x7F;
constexpr uint8_t kCbwLunMask = 0x0F;
constexpr uint8_t kCbwCdbLengthMask = 0x1F;
// A read of one full high-speed packet shows a wrapper that is too long.
constexpr uint32_t kWrapperReadLength = 512;
constexpr uint32_t kDrainChunk = 4096;

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

// Valid: 31 bytes with the signature. Meaningful: no reserved bits set and a
// command block length the wrapper can hold. The transport treats a wrapper
// that is not meaningful like an invalid one.
bool CBotTransport::Parse(const uint8_t* packet, int64_t length, Cbw& cbw) {
    if (length != kCbwLength || Le32(packet) != kCbwSignature) return false;
    cbw.tag = Le32(packet + kCbwTagField);
    cbw.dataLength = Le32(packet + kCbwLengthField);
    cbw.flags = packet[kCbwFlagsField];
    cbw.lun = packet[kCbwLunField];
    cbw.cdbLength = packet[kCbwCdbLengthField];
    if ((cbw.flags & kCbwFlagsReserved) != 0 || (cbw.lun & ~kCbwLunMask) != 0 ||
        (cbw.cdbLength & ~kCbwCdbLengthMask) != 0 || cbw.cdbLength == 0 || cbw.cdbLength > kCbwMaxCdbLength)
        return false;
    std::copy(packet + kCbwCdbField, packet + kCbwCdbField + kCbwMaxCdbLength, cbw.cdb);
    return true;
}

void CBotTransport::TakeReset() {
    if (resetRequested_.exchange(false)) wedged_ = false;
}

bool CBotTransport::SendStatus(uint32_t tag, uint32_t residue, uint8_t status) {
    uint8_t csw[kCswLength] = {};
    PutLe32(csw, kCswSignature);
    PutLe32(csw + kCswTagField, tag);
    PutLe32(csw + kCswResidueField, residue);
    csw[kCswStatusField] = status;
    return pipes_.WriteIn(csw, kCswLength);
}

// Both pipes stay halted until the host resets the interface; the host's
// clearing of a halt alone does not end it, so every wrapper meanwhile is
// refused the same way.
CBotTransport::Served CBotTransport::Refuse() {
    wedged_ = true;
    pipes_.StallIn();
    pipes_.StallOut();
    return Served::Invalid;
}

CBotTransport::Served CBotTransport::ServeOne() {
    TakeReset();
    uint8_t packet[kWrapperReadLength];
    const int64_t n = pipes_.ReadOut(packet, sizeof packet);
    if (n < 0) return Served::PipeFailed;
    TakeReset();
    Cbw cbw{};
    if (wedged_ || !Parse(packet, n, cbw)) return Refuse();

    BotDirection host = BotDirection::None;
    if (cbw.dataLength > 0) host = (cbw.flags & kCbwFlagDataIn) ? BotDirection::In : BotDirection::Out;
    BotIntent intent = target_.Intent(cbw.cdb, cbw.cdbLength, host, cbw.dataLength);
    if (intent.length == 0) intent.direction = BotDirection::None;
    intent.length = std::min(intent.length, kBotMaxDataPhase);

    switch (host) {
    case BotDirection::None:
        // Hn < Di, Hn < Do: the host allows no data where the device wants some.
        if (intent.direction != BotDirection::None) return PhaseError(cbw);
        return NoData(cbw, intent);
    case BotDirection::In:
        return DataIn(cbw, intent);
    default:
        return DataOut(cbw, intent);
    }
}

CBotTransport::Served CBotTransport::PhaseError(const Cbw& cbw) {
    if (cbw.dataLength > 0) {
        if (cbw.flags & kCbwFlagDataIn) pipes_.StallIn();
        else pipes_.StallOut();
    }
    return SendStatus(cbw.tag, cbw.dataLength, kCswStatusPhaseError) ? Served::Command : Served::PipeFailed;
}

// Hn = Dn, and Hi > Dn / Ho > Dn: the command runs; a data phase the host
// expected is refused with a stall and left in the residue.
CBotTransport::Served CBotTransport::NoData(const Cbw& cbw, const BotIntent&) {
    const BotCommandResult r = target_.Execute(cbw.cdb, cbw.cdbLength, cbw.lun, BotDirection::None, nullptr, 0);
    if (cbw.dataLength > 0) {
        if (cbw.flags & kCbwFlagDataIn) pipes_.StallIn();
        else pipes_.StallOut();
    }
    return SendStatus(cbw.tag, cbw.dataLength, r.good ? kCswStatusGood : kCswStatusFailed) ? Served::Command
                                                                                          : Served::PipeFailed;
}

CBotTransport::Served CBotTransport::DataIn(const Cbw& cbw, const BotIntent& intent) {
    if (intent.direction == BotDirection::None) return NoData(cbw, intent);
    // Hi <> Do; Hi < Di.
    if (intent.direction == BotDirection::Out || intent.length > cbw.dataLength) return PhaseError(cbw);
    buffer_.assign(intent.length, 0);
    const BotCommandResult r =
        target_.Execute(cbw.cdb, cbw.cdbLength, cbw.lun, BotDirection::In, buffer_.data(), intent.length);
    const uint32_t sent = std::min(r.transferred, intent.length);
    if (sent > 0 && !pipes_.WriteIn(buffer_.data(), sent)) return Served::PipeFailed;
    const uint32_t residue = cbw.dataLength - sent;
    // Hi > Di: a transfer that ends short on a packet boundary is ended by a stall.
    if (residue > 0 && sent % kBulkMinPacket == 0) pipes_.StallIn();
    return SendStatus(cbw.tag, residue, r.good ? kCswStatusGood : kCswStatusFailed) ? Served::Command
                                                                                   : Served::PipeFailed;
}

CBotTransport::Served CBotTransport::DataOut(const Cbw& cbw, const BotIntent& intent) {
    if (intent.direction == BotDirection::None) return NoData(cbw, intent);
    // Ho <> Di; Ho < Do.
    if (intent.direction == BotDirection::In || intent.length > cbw.dataLength) return PhaseError(cbw);
    buffer_.assign(intent.length, 0);
    uint32_t received = 0;
    // A transfer that comes back shorter than asked was ended by a short packet.
    bool ended = false;
    while (received < intent.length && !ended) {
        const uint32_t want = intent.length - received;
        const int64_t n = pipes_.ReadOut(buffer_.data() + received, want);
        if (n < 0) return Served::PipeFailed;
        received += static_cast<uint32_t>(n);
        ended = static_cast<uint32_t>(n) < want;
    }
    // Ho > Do: the rest of the host's data is taken and dropped.
    if (!ended && !Drain(cbw.dataLength - intent.length)) return Served::PipeFailed;
    const BotCommandResult r =
        target_.Execute(cbw.cdb, cbw.cdbLength, cbw.lun, BotDirection::Out, buffer_.data(), received);
    const uint32_t residue = cbw.dataLength - std::min(r.transferred, received);
    return SendStatus(cbw.tag, residue, r.good ? kCswStatusGood : kCswStatusFailed) ? Served::Command
                                                                                   : Served::PipeFailed;
}

bool CBotTransport::Drain(uint32_t length) {
    uint8_t sink[kDrainChunk];
    while (length > 0) {
        const uint32_t want = std::min<uint32_t>(length, kDrainChunk);
        const int64_t n = pipes_.ReadOut(sink, want);
        if (n < 0) return false;
        if (static_cast<uint32_t>(n) < want) return true;
        length -= want;
    }
    return true;
}

}  // namespace emu
}  // namespace ordwen
