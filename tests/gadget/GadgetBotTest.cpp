// The gadget's Bulk-Only Transport and SCSI answers, natively: wrappers are
// fed through scripted pipes into the transport over a real emulated world,
// and what the device sends back, and which pipes it halts, is checked.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "BotClassRequests.h"
#include "CBotTransport.h"
#include "CEmuWorld.h"
#include "CGadgetScsiTarget.h"
#include "GadgetIdentity.h"
#include "TempDir.h"

namespace ordwen {
namespace emu {
namespace {

using Bytes = std::vector<uint8_t>;

// The host's side of the bulk pipes: transfers it sends, and everything the
// device did, in order ("in:N", "stall-in", "stall-out").
class CScriptedPipes : public IBotPipes {
public:
    // Transfers the host sends on bulk-out, front first; ReadOut may take one of them in several
    // pieces.
    std::deque<Bytes> hostOut;
    // Each WriteIn of the device is kept as one entry, so the data phase and the status wrapper
    // stay apart.
    std::vector<Bytes> deviceIn;
    std::vector<std::string> events;
    // Counts the bytes taken from hostOut since the pipes were made. It is never reset, so checks
    // use differences.
    size_t outBytesTaken = 0;

    // Copies at most length bytes of the front transfer, dropping the transfer when it is used up
    // and otherwise leaving the rest at the front; a 1024-byte transfer read in 512-byte steps
    // takes two calls. An empty queue returns -1, a failed pipe.
    int64_t ReadOut(uint8_t* data, uint32_t length) override {
        if (hostOut.empty()) return -1;
        Bytes& t = hostOut.front();
        const size_t n = std::min<size_t>(length, t.size());
        std::memcpy(data, t.data(), n);
        outBytesTaken += n;
        if (n == t.size()) hostOut.pop_front();
        else t.erase(t.begin(), t.begin() + static_cast<long>(n));
        return static_cast<int64_t>(n);
    }
    // Records every write as it is and never fails, so in these tests only ReadOut can fail a
    // command.
    bool WriteIn(const uint8_t* data, uint32_t length) override {
        deviceIn.emplace_back(data, data + length);
        events.push_back("in:" + std::to_string(length));
        return true;
    }
    void StallIn() override { events.push_back("stall-in"); }
    void StallOut() override { events.push_back("stall-out"); }
};

enum class Dir { None, In, Out };

// Builds a little-endian wrapper: signature at 0, tag at 4, data length at 8, flags at 12, LUN at
// 13, command length at 14 and the command from 15. Out and None both leave the flags at 0 and
// differ only in the length.
Bytes Cbw(uint32_t tag, Dir dir, uint32_t length, Bytes cdb, uint8_t lun = 0) {
    Bytes w(kCbwLength, 0);
    auto le32 = [&w](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) w[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    le32(0, kCbwSignature);
    le32(4, tag);
    le32(8, length);
    w[12] = dir == Dir::In ? kCbwFlagDataIn : 0;
    w[13] = lun;
    w[14] = static_cast<uint8_t>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), w.begin() + 15);
    return w;
}

struct Csw {
    bool valid = false;
    uint32_t tag = 0;
    uint32_t residue = 0;
    uint8_t status = 0xEE;
};

// A reply of the wrong size or signature yields valid = false with status 0xEE, so a missing or
// damaged status wrapper fails the checks.
Csw ParseCsw(const Bytes& b) {
    Csw c;
    auto le32 = [&b](size_t at) {
        return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
    };
    if (b.size() != kCswLength || le32(0) != kCswSignature) return c;
    c.valid = true;
    c.tag = le32(4);
    c.residue = le32(8);
    c.status = b[12];
    return c;
}

// One reader of the SCSI route in a world of its own, behind the transport.
class GadgetBot : public ::testing::Test {
protected:
    // The reader is saved at once so that a second CEmuWorld loading the same directory, as some
    // tests do, sees it. Members are built in declaration order: dir_ before world_, target_ on
    // world_, and transport_ on pipes_ and target_.
    GadgetBot() : world_(dir_.Path()) {
        world_.AddReader(Route::Scsi, Attach::Disk, "1.00");
        std::string error;
        EXPECT_TRUE(world_.Save(error)) << error;
    }

    // Sends one wrapper (and any data-out bytes) and serves it.
    CBotTransport::Served Send(const Bytes& cbw, const Bytes& dataOut = {}) {
        // Only the device's side is cleared. Host bytes left from an earlier command stay queued
        // unless the test drops them.
        pipes_.deviceIn.clear();
        pipes_.events.clear();
        // The wrapper and the data-out bytes go as two separate transfers.
        pipes_.hostOut.push_back(cbw);
        if (!dataOut.empty()) pipes_.hostOut.push_back(dataOut);
        return transport_.ServeOne();
    }
    // The status wrapper is the device's last write; no write at all gives an invalid Csw.
    Csw LastCsw() const { return pipes_.deviceIn.empty() ? Csw() : ParseCsw(pipes_.deviceIn.back()); }
    // Data came in only when there are at least two writes: the first is the data and the last the
    // status. A status alone gives an empty result.
    Bytes DataIn() const { return pipes_.deviceIn.size() >= 2 ? pipes_.deviceIn.front() : Bytes(); }
    std::string Events() const {
        std::string s;
        for (const auto& e : pipes_.events) s += (s.empty() ? "" : " ") + e;
        return s;
    }
    CEmuReader& Reader() { return *target_.Reader(); }
    // The sense the device reports next: key/asc.
    std::pair<uint8_t, uint8_t> Sense() {
        // Sends REQUEST SENSE for 18 bytes; the key is the low nibble of byte 2 and the ASC is
        // byte 12. Fewer than 14 bytes back give 0xFF for both. This call replaces the events and
        // writes of the command before it.
        Send(Cbw(0x5E, Dir::In, 18, {0x03, 0, 0, 0, 18}));
        const Bytes s = DataIn();
        return s.size() >= 14 ? std::make_pair(uint8_t(s[2] & 0x0F), s[12]) : std::make_pair(uint8_t(0xFF), uint8_t(0xFF));
    }

    CTempDir dir_;
    CEmuWorld world_;
    CGadgetScsiTarget target_{world_, 0};
    CScriptedPipes pipes_;
    CBotTransport transport_{pipes_, target_};
};

// The host's and the device's data phases crossed: what goes out, which
// pipe halts, and the status and residue of the wrapper.
TEST_F(GadgetBot, DataPhasesFollowTheThirteenCases) {
    const Bytes inquiry = {0x12, 0, 0, 0, 36};
    // READ(10) of one block at block 0; the block count is in byte 8.
    const Bytes read1 = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    const Bytes write1 = {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    const Bytes unknown = {0xE7};
    struct Case {
        const char* name;
        Bytes cdb;
        Dir dir;
        uint32_t length;
        std::string events;  // what the device did, status wrapper included
        uint8_t status;
        uint32_t residue;
    };
    // Each case crosses what the host expects (H) with what the device intends (D). The residue is
    // the host's length minus what moved: INQUIRY asked for 96 sends 36 and leaves 60. When the
    // directions disagree or the host offers less than the device needs, the pipe the host uses is
    // halted and the residue is the host's whole length. With no data phase there is nothing to
    // halt.
    const Case cases[] = {
        {"Hi = Di: INQUIRY", inquiry, Dir::In, 36, "in:36 in:13", kCswStatusGood, 0},
        {"Hi > Di, ends on a short packet", inquiry, Dir::In, 96, "in:36 in:13", kCswStatusGood, 60},
        {"Hi > Di, MODE SENSE header only", {0x1A, 0, 0x3F, 0, 192}, Dir::In, 192, "in:4 in:13", kCswStatusGood, 188},
        {"Hi = Di: READ(10) of a block", read1, Dir::In, 512, "in:512 in:13", kCswStatusGood, 0},
        {"Hn = Dn: TEST UNIT READY", {0x00}, Dir::None, 0, "in:13", kCswStatusGood, 0},
        {"Hn = Dn: PREVENT ALLOW MEDIUM REMOVAL", {0x1E, 0, 0, 0, 1}, Dir::None, 0, "in:13", kCswStatusGood, 0},
        {"Hn = Dn: unknown command", unknown, Dir::None, 0, "in:13", kCswStatusFailed, 0},
        {"Hi > Dn: unknown command", unknown, Dir::In, 64, "stall-in in:13", kCswStatusFailed, 64},
        {"Ho > Dn: unknown command", unknown, Dir::Out, 64, "stall-out in:13", kCswStatusFailed, 64},
        {"Ho <> Di: INQUIRY offered data", inquiry, Dir::Out, 36, "stall-out in:13", kCswStatusPhaseError, 36},
        {"Hi <> Do: WRITE(10) asked for data", write1, Dir::In, 512, "stall-in in:13", kCswStatusPhaseError, 512},
        {"Hn < Di: INQUIRY without a data phase", inquiry, Dir::None, 0, "in:13", kCswStatusPhaseError, 0},
        {"Hn < Do: WRITE(10) without a data phase", write1, Dir::None, 0, "in:13", kCswStatusPhaseError, 0},
        {"Hi < Di: READ(10) of half a block", read1, Dir::In, 256, "stall-in in:13", kCswStatusPhaseError, 256},
        {"Ho < Do: WRITE(10) of half a block", write1, Dir::Out, 256, "stall-out in:13", kCswStatusPhaseError, 256},
    };
    // Each case gets a new tag, so a status wrapper cannot pass for the previous case's.
    uint32_t tag = 1;
    for (const Case& c : cases) {
        // Data-out of the full length is queued only for Out cases, and it may be left unread.
        const Bytes dataOut = c.dir == Dir::Out ? Bytes(c.length, 0x5A) : Bytes();
        const size_t taken = pipes_.outBytesTaken;
        EXPECT_EQ(Send(Cbw(tag, c.dir, c.length, c.cdb), dataOut), CBotTransport::Served::Command) << c.name;
        EXPECT_EQ(Events(), c.events) << c.name;
        const Csw csw = LastCsw();
        EXPECT_TRUE(csw.valid) << c.name;
        EXPECT_EQ(csw.tag, tag) << c.name;
        EXPECT_EQ(csw.status, c.status) << c.name;
        EXPECT_EQ(csw.residue, c.residue) << c.name;
        // A halted bulk-out pipe takes none of the host's data.
        if (c.events.find("stall-out") != std::string::npos) {
            EXPECT_EQ(pipes_.outBytesTaken - taken, kCbwLength) << c.name;
        }
        // Drops data the device did not take; left queued, it would be read as the next case's
        // wrapper.
        pipes_.hostOut.clear();
        ++tag;
    }
}

TEST_F(GadgetBot, InvalidWrapperHaltsBothPipesUntilTheResetAndNoStatusIsSent) {
    // A valid wrapper with no data phase. Each variant below breaks one rule of it: one byte
    // short, a changed signature, a command length of 0 or 17, a reserved flag bit, or one byte
    // long.
    const Bytes good = Cbw(7, Dir::None, 0, {0x00});
    Bytes shortWrapper = good;
    shortWrapper.pop_back();
    Bytes badSignature = good;
    badSignature[0] ^= 0xFF;
    Bytes noCommand = good;
    noCommand[14] = 0;
    Bytes longCommand = good;
    longCommand[14] = 17;
    Bytes reservedFlags = good;
    reservedFlags[12] = 0x01;
    Bytes longWrapper = good;
    longWrapper.push_back(0);
    for (const Bytes& bad : {shortWrapper, badSignature, noCommand, longCommand, reservedFlags, longWrapper}) {
        // Each round starts with a reset, because the previous round left the transport waiting
        // for one.
        transport_.RequestReset();
        EXPECT_EQ(Send(bad), CBotTransport::Served::Invalid);
        EXPECT_EQ(Events(), "stall-in stall-out");
        // The host clearing the halts is not enough: a good wrapper is refused alike.
        EXPECT_EQ(Send(good), CBotTransport::Served::Invalid);
        EXPECT_EQ(Events(), "stall-in stall-out");
        EXPECT_TRUE(transport_.AwaitingReset());
    }
    // Only the reset lets a wrapper be served again, and tag 7 comes back in its status.
    transport_.RequestReset();
    EXPECT_EQ(Send(good), CBotTransport::Served::Command);
    EXPECT_EQ(Events(), "in:13");
    EXPECT_EQ(LastCsw().tag, 7u);
    EXPECT_EQ(LastCsw().status, kCswStatusGood);
}

TEST_F(GadgetBot, FailedCommandsLeaveTheirSenseForRequestSense) {
    struct Case {
        const char* name;
        Bytes cdb;
        Dir dir;
        uint32_t length;
        uint8_t lun;
        uint8_t key;
        uint8_t asc;
    };
    // Covers an unknown operation code, LUN 1 (which the target refuses), INQUIRY with the
    // vital-product-data bit set, and the flash-write vendor command sent while the reader runs
    // flash code.
    const Case cases[] = {
        {"unknown operation", {0xE7}, Dir::None, 0, 0, kSenseIllegalRequest, kAscInvalidOpcode},
        {"second logical unit", {0x00}, Dir::None, 0, 1, kSenseIllegalRequest, kAscLunNotSupported},
        {"vital product data page", {0x12, 0x01, 0x80, 0, 36}, Dir::In, 36, 0, kSenseIllegalRequest,
         kAscInvalidFieldInCdb},
        {"flash write in flash code", {0xF0, 0x10, 0x08, 0, 0, 0, 0, 16}, Dir::Out, 16, 0, kSenseIllegalRequest,
         kAscCommandSequenceError},
    };
    for (const Case& c : cases) {
        // Out cases get zero-filled data of the full length.
        Send(Cbw(1, c.dir, c.length, c.cdb, c.lun), c.dir == Dir::Out ? Bytes(c.length, 0) : Bytes());
        EXPECT_EQ(LastCsw().status, kCswStatusFailed) << c.name;
        EXPECT_EQ(Sense(), std::make_pair(c.key, c.asc)) << c.name;
        // Reported once: the next REQUEST SENSE finds nothing.
        EXPECT_EQ(Sense(), std::make_pair(uint8_t(0), uint8_t(0))) << c.name;
    }
    // A good command clears an unread sense.
    Send(Cbw(2, Dir::None, 0, {0xE7}));
    // A good TEST UNIT READY after the unread failure leaves no sense behind.
    Send(Cbw(3, Dir::None, 0, {0x00}));
    EXPECT_EQ(Sense(), std::make_pair(uint8_t(0), uint8_t(0)));
}

TEST_F(GadgetBot, MediumWritesAndReadsThroughTheReaderModelAndTheWorldKeepsThem) {
    Bytes blocks(1024);
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<uint8_t>(i * 13);
    // WRITE(10) of two blocks at block 5: the start block is in bytes 2 to 5 and the count in
    // bytes 7 and 8.
    Send(Cbw(1, Dir::Out, 1024, {0x2A, 0, 0, 0, 0, 5, 0, 0, 2, 0}), blocks);
    EXPECT_EQ(LastCsw().status, kCswStatusGood);
    EXPECT_EQ(LastCsw().residue, 0u);
    Send(Cbw(2, Dir::In, 1024, {0x28, 0, 0, 0, 0, 5, 0, 0, 2, 0}));
    EXPECT_EQ(DataIn(), blocks);

    // A second world reads the directory from disk, and the write has reached it without a Save in
    // this test.
    CEmuWorld other(dir_.Path());
    std::string error;
    ASSERT_TRUE(other.Load(error)) << error;
    // Medium is keyed by block number. Block 6 holds the second written block, whose first byte is
    // blocks[512].
    ASSERT_TRUE(other.Reader(0)->Medium().count(6));
    EXPECT_EQ(other.Reader(0)->Medium().at(6)[0], blocks[512]);
}

TEST_F(GadgetBot, ShortTransferOnAPacketBoundaryIsEndedByAStall) {
    // With one short transfer the device sends 256 of the 512 bytes. That ends on a packet
    // boundary, so bulk-in is halted to end the phase, and the status stays good with residue 256.
    Reader().Faults().shortCount = 1;
    Send(Cbw(1, Dir::In, 512, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(Events(), "in:256 stall-in in:13");
    EXPECT_EQ(LastCsw().residue, 256u);
    EXPECT_EQ(LastCsw().status, kCswStatusGood);
}

TEST_F(GadgetBot, AbandonsACommandWhosePipeFails) {
    // The wrapper promises 512 bytes of data-out, but none are queued, so reading them fails.
    pipes_.hostOut.push_back(Cbw(1, Dir::Out, 512, {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(transport_.ServeOne(), CBotTransport::Served::PipeFailed);
    // Nothing is sent for the abandoned command, not even a status wrapper.
    EXPECT_TRUE(pipes_.deviceIn.empty());
    // The next wrapper is served normally.
    EXPECT_EQ(Send(Cbw(2, Dir::None, 0, {0x00})), CBotTransport::Served::Command);
    EXPECT_EQ(LastCsw().tag, 2u);
}

// A restart is reported after its status went out; the reader is away for
// the enumerations its faults give and comes back with the product ID of its
// new mode. A reader kept away for ever returns only when the world says so.
TEST_F(GadgetBot, RestartsLeaveTheBusAndReturnWithTheNewProductId) {
    // The identity in flash code; release "1.00", passed to AddReader, shows as 0x0100.
    EXPECT_EQ(IdentityOf(Reader()).productId, 0x0101);
    EXPECT_EQ(IdentityOf(Reader()).deviceRelease, 0x0100);
    // With returnAfter 2, the first ReturnStep leaves the reader away and the second brings it
    // back.
    Reader().Faults().returnAfter = 2;
    Send(Cbw(1, Dir::In, 0, {0xF0, 0x00}));
    EXPECT_EQ(LastCsw().status, kCswStatusGood);
    // The restart is reported once, after the good status went out.
    EXPECT_TRUE(target_.TakeRestart());
    EXPECT_FALSE(target_.TakeRestart());
    EXPECT_EQ(Reader().GetMode(), Mode::Rom);
    EXPECT_FALSE(target_.ReturnStep());
    EXPECT_TRUE(target_.ReturnStep());
    EXPECT_EQ(IdentityOf(Reader()).productId, kDownloadModeProductId);

    // In ROM code the slot holds no medium.
    Send(Cbw(2, Dir::In, 512, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(Events(), "stall-in in:13");
    EXPECT_EQ(LastCsw().status, kCswStatusFailed);
    EXPECT_EQ(Sense(), std::make_pair(kSenseNotReady, kAscMediumNotPresent));

    Reader().Faults().neverReturn = true;
    // F0 10 29 01 restarts the reader into flash code, as the loaded world below shows.
    Send(Cbw(3, Dir::In, 0, {0xF0, 0x10, 0x29, 0x01}));
    EXPECT_TRUE(target_.TakeRestart());
    for (int step = 0; step < 5; ++step) EXPECT_FALSE(target_.ReturnStep());
    // Another process clears the fault in the world on disk.
    {
        // ClearFaults and Save go through another world; ReturnStep then sees the world on disk.
        CEmuWorld other(dir_.Path());
        std::string error;
        ASSERT_TRUE(other.Load(error)) << error;
        EXPECT_EQ(other.Reader(0)->GetMode(), Mode::Flash);
        other.Reader(0)->ClearFaults();
        ASSERT_TRUE(other.Save(error)) << error;
    }
    EXPECT_TRUE(target_.ReturnStep());
    EXPECT_EQ(IdentityOf(Reader()).productId, 0x0101);
}

TEST_F(GadgetBot, ProductIdFaultIsWhatTheBusSees) {
    // The fault replaces only the product ID; the vendor ID and serial stay the reader's.
    Reader().Faults().productId = 0x1234;
    EXPECT_EQ(IdentityOf(Reader()).productId, 0x1234);
    EXPECT_EQ(IdentityOf(Reader()).vendorId, kVelUsbVendorId);
    EXPECT_EQ(IdentityOf(Reader()).serial, Reader().Serial());
}

TEST(GadgetControl, AnswersTheTwoClassRequestsAndStallsTheRest) {
    struct Case {
        const char* name;
        SetupPacket setup;
        BotControlAnswer answer;
    };
    // Builds a setup packet from request type, request, value and length; the other fields keep
    // their defaults.
    auto setup = [](uint8_t type, uint8_t request, uint16_t value, uint16_t length) {
        SetupPacket p;
        p.requestType = type;
        p.request = request;
        p.value = value;
        p.length = length;
        return p;
    };
    // Type 0x21 is a class request to an interface from the host, and 0xA1 the same toward the
    // host. Reset (0xFF) needs the OUT direction, value 0 and no data stage; Get Max LUN (0xFE)
    // needs IN and a length of 1. The listed cases that differ in direction, value, length, type
    // or request stall.
    const Case cases[] = {
        {"Bulk-Only Mass Storage Reset", setup(0x21, 0xFF, 0, 0), BotControlAnswer::Reset},
        {"Get Max LUN", setup(0xA1, 0xFE, 0, 1), BotControlAnswer::MaxLun},
        {"reset with a data stage", setup(0x21, 0xFF, 0, 1), BotControlAnswer::Stall},
        {"reset in the IN direction", setup(0xA1, 0xFF, 0, 0), BotControlAnswer::Stall},
        {"reset with a value", setup(0x21, 0xFF, 1, 0), BotControlAnswer::Stall},
        {"Get Max LUN without a data stage", setup(0xA1, 0xFE, 0, 0), BotControlAnswer::Stall},
        {"Get Max LUN in the OUT direction", setup(0x21, 0xFE, 0, 1), BotControlAnswer::Stall},
        {"vendor request", setup(0xC1, 0xFE, 0, 1), BotControlAnswer::Stall},
        {"other class request (ADSC)", setup(0x21, 0x00, 0, 12), BotControlAnswer::Stall},
    };
    for (const Case& c : cases) EXPECT_EQ(AnswerClassRequest(c.setup), c.answer) << c.name;
}

}  // namespace
}  // namespace emu
}  // namespace ordwen
