// The SCSI device behind the USB gadget: one reader of an emulated world,
// answered through the same reader model as the device port, plus what a
// host's disk driver sends by itself (REQUEST SENSE, MODE SENSE, PREVENT
// ALLOW MEDIUM REMOVAL, START STOP UNIT). The world in the directory follows
// every change, and a command that restarts the reader is reported so the
// gadget can leave the bus and come back in the new mode.
#pragma once

#include <cstdint>
#include <string>

#include "CBotTransport.h"
#include "CEmuWorld.h"

namespace ordwen {
namespace emu {

class CGadgetScsiTarget : public IBotTarget {
public:
    CGadgetScsiTarget(CEmuWorld& world, int index) : world_(world), index_(index) {}

    BotIntent Intent(const uint8_t* cdb, uint32_t cdbLength, BotDirection hostDirection,
                     uint32_t hostLength) override;
    BotCommandResult Execute(const uint8_t* cdb, uint32_t cdbLength, uint8_t lun, BotDirection direction,
                             uint8_t* data, uint32_t length) override;

    // True once a command restarted the reader; cleared by the call.
    bool TakeRestart();

    // One step of a restarted reader's absence from the bus: it counts as
    // one enumeration of the model. True when the reader is back. A reader
    // kept away for ever (or one that waits for the download-mode driver)
    // stays away until its faults change in the world.
    bool ReturnStep();

    // The reader, after re-reading the world when another process changed it
    // (null when the index is gone).
    CEmuReader* Reader();
    // Writes the world back; false (with the reason) when it cannot.
    bool Persist(std::string& error);

private:
    ScsiOutcome Answer(const uint8_t* cdb, uint8_t lun, bool dataIn, uint8_t* data, uint32_t length);
    ScsiOutcome RequestSense(uint8_t* data, uint32_t length);
    ScsiOutcome ModeSense(const uint8_t* cdb, uint8_t* data, uint32_t length);

    CEmuWorld& world_;
    int index_;
    ScsiOutcome lastSense_;  // of the last failed command; REQUEST SENSE clears it
    bool restart_ = false;
};

}  // namespace emu
}  // namespace ordwen
