// The device side of the USB Mass Storage Bulk-Only Transport: one command
// block wrapper from the bulk-out pipe, the data phase in the direction and
// length that it names, then the command status wrapper on the bulk-in pipe.
// Where the host's and the device's idea of the data phase differ, the
// thirteen cases of the transport decide which pipe stalls and whether the
// status is a phase error. An invalid wrapper stalls both pipes until the
// host's Bulk-Only Mass Storage Reset.
//
// Nothing here touches the operating system: the pipes and the SCSI target
// are interfaces, so the state machine runs natively in tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace ordwen {
namespace emu {

constexpr uint32_t kCbwLength = 31;
constexpr uint32_t kCswLength = 13;
constexpr uint32_t kCbwSignature = 0x43425355;  // "USBC", little-endian on the wire
constexpr uint32_t kCswSignature = 0x53425355;  // "USBS"
constexpr uint8_t kCbwFlagDataIn = 0x80;
constexpr uint8_t kCswStatusGood = 0x00;
constexpr uint8_t kCswStatusFailed = 0x01;
constexpr uint8_t kCswStatusPhaseError = 0x02;
constexpr uint32_t kCbwMaxCdbLength = 16;
// The smallest bulk packet size (full speed). A data-in phase that ends short
// of the host's length on a multiple of it could not be told from a
// continuing transfer, so the device stalls the pipe there.
constexpr uint32_t kBulkMinPacket = 64;
// Largest data phase the device buffers; a longer host length is served up
// to this and reported in the residue.
constexpr uint32_t kBotMaxDataPhase = 1u << 20;

enum class BotDirection { None, In, Out };

// The device's side of one command: the direction and length of data it means to move.
struct BotIntent {
    BotDirection direction = BotDirection::None;
    uint32_t length = 0;
};

struct BotCommandResult {
    bool good = false;
    uint32_t transferred = 0;  // data bytes produced (in) or consumed (out)
};

// The bulk pipes of the mass-storage interface.
class IBotPipes {
public:
    virtual ~IBotPipes() = default;
    // One transfer from the bulk-out pipe into data (at most length bytes).
    // Bytes received, or -1 when the pipe failed (disconnect, reset, interrupted).
    virtual int64_t ReadOut(uint8_t* data, uint32_t length) = 0;
    // Sends data on the bulk-in pipe; false when the pipe failed.
    virtual bool WriteIn(const uint8_t* data, uint32_t length) = 0;
    // Halts a pipe; the host clears the halt.
    virtual void StallIn() = 0;
    virtual void StallOut() = 0;
};

// The SCSI device behind the transport.
class IBotTarget {
public:
    virtual ~IBotTarget() = default;
    // What the device means to transfer for this command block, given the
    // host's direction and length (commands whose length the block does not
    // fix take the host's).
    virtual BotIntent Intent(const uint8_t* cdb, uint32_t cdbLength, BotDirection hostDirection,
                             uint32_t hostLength) = 0;
    // Runs the command. Data in: fill up to length bytes of data. Data out:
    // data holds the length bytes received. A failed command keeps its sense
    // for REQUEST SENSE.
    virtual BotCommandResult Execute(const uint8_t* cdb, uint32_t cdbLength, uint8_t lun, BotDirection direction,
                                     uint8_t* data, uint32_t length) = 0;
};

class CBotTransport {
public:
    enum class Served {
        Command,    // a command ran (or was refused) and its status went out
        Invalid,    // the wrapper was not valid: both pipes stalled, waiting for a reset
        PipeFailed  // a pipe failed; the command was abandoned
    };

    CBotTransport(IBotPipes& pipes, IBotTarget& target) : pipes_(pipes), target_(target) {}

    // Serves one wrapper from the bulk-out pipe.
    Served ServeOne();

    // Bulk-Only Mass Storage Reset from the control pipe (any thread): the
    // next wrapper starts afresh.
    void RequestReset() { resetRequested_ = true; }

    bool AwaitingReset() const { return wedged_; }

private:
    struct Cbw {
        uint32_t tag;
        uint32_t dataLength;
        uint8_t flags;
        uint8_t lun;
        uint8_t cdbLength;
        uint8_t cdb[kCbwMaxCdbLength];
    };

    static bool Parse(const uint8_t* packet, int64_t length, Cbw& cbw);
    bool SendStatus(uint32_t tag, uint32_t residue, uint8_t status);
    Served Refuse();
    Served DataIn(const Cbw& cbw, const BotIntent& intent);
    Served DataOut(const Cbw& cbw, const BotIntent& intent);
    Served NoData(const Cbw& cbw, const BotIntent& intent);
    Served PhaseError(const Cbw& cbw);
    bool Drain(uint32_t length);
    void TakeReset();

    IBotPipes& pipes_;
    IBotTarget& target_;
    std::atomic<bool> resetRequested_{false};
    bool wedged_ = false;
    std::vector<uint8_t> buffer_;
};

}  // namespace emu
}  // namespace ordwen
