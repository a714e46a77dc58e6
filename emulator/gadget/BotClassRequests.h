// The class requests of the Bulk-Only Transport on the control pipe, decided
// from the setup packet alone: Bulk-Only Mass Storage Reset, Get Max LUN, and
// a stall for everything else the function receives.
#pragma once

#include <cstdint>

namespace ordwen {
namespace emu {

struct SetupPacket {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
};

enum class BotControlAnswer {
    Reset,   // acknowledge with an empty status stage; the transport starts afresh
    MaxLun,  // one data byte: the highest logical unit number
    Stall    // not a request of this function: the control pipe stalls
};

BotControlAnswer AnswerClassRequest(const SetupPacket& setup);

}  // namespace emu
}  // namespace ordwen
