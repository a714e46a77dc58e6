#include "BotClassRequests.h"

#include "GadgetIdentity.h"

namespace ordwen {
namespace emu {

namespace {
// bmRequestType: direction (bit 7), type class (bits 6..5 = 01), recipient interface (1).
constexpr uint8_t kClassInterfaceOut = 0x21;
constexpr uint8_t kClassInterfaceIn = 0xA1;
}  // namespace

// Both requests carry wValue 0; the reset has no data stage and Get Max LUN
// one byte. A request that deviates is not answered as if it were valid.
BotControlAnswer AnswerClassRequest(const SetupPacket& setup) {
    if (setup.requestType == kClassInterfaceOut && setup.request == kBotRequestReset && setup.value == 0 &&
        setup.length == 0)
        return BotControlAnswer::Reset;
    if (setup.requestType == kClassInterfaceIn && setup.request == kBotRequestGetMaxLun && setup.value == 0 &&
        setup.length >= 1)
        return BotControlAnswer::MaxLun;
    return BotControlAnswer::Stall;
}

}  // namespace emu
}  // namespace ordwen
