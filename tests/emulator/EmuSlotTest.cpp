// The card slots through the port: memory-card vendor blocks over
// pass-through, the smart-card control code on a smart-card reader.
#include "EmuTestSupport.h"

namespace ordwen {
namespace emutest {
namespace {

class EmuSlots : public ::testing::Test {
protected:
    TempWorld world;
};

// SLE4442 requests over pass-through: reads and updates of the security
// memory (its first byte is the error counter) and PSC comparisons.
const std::vector<uint8_t> kReadSecurity = Cdb({0xF0, 0x1B, 0x03, 0x31, 0, 0, 0, 4});
// Card blocks are laid out as F0 1B, then 03 to read or 04 to write, the card command, address
// bytes and count; this one updates security byte 0, the counter.
const std::vector<uint8_t> kUpdateCounter = Cdb({0xF0, 0x1B, 0x04, 0x39, 0, 0, 0, 1});
// Byte 5 selects which PSC byte, 1 to 3, is compared.
std::vector<uint8_t> ComparePscByte(uint8_t position) { return Cdb({0xF0, 0x1B, 0x04, 0x33, 0, position, 0, 1}); }
// Card transfers carry a 16-byte data phase; the count in the block decides how many bytes the
// card actually uses.
constexpr size_t kCardDataPhase = 16;

TEST_F(EmuSlots, MemoryCardAnswersToResetIdentifiesTheCardType) {
    struct Case {
        const char* card;
        std::vector<uint8_t> atr;
    };
    // Two readers have cards and a third reader has an empty slot, so only indices 0 and 1 get an
    // answer to reset.
    const Case cases[] = {{"sle4442", {0xA2, 0x13, 0x10, 0x91}}, {"sle4428", {0x92, 0x23, 0x10, 0x91}}};
    for (const Case& c : cases) world.Cli({"add", "--card", c.card});
    world.Cli({"add"});
    auto port = CreateEmulatorDevicePort(world.Dir());
    for (uint32_t i = 0; i < 3; ++i) {
        const OsHandle h = OpenFirst(*port, kGuidVelUsbStorClass, i);
        // A status query (1A 00) comes before the answer-to-reset request (1B 01).
        ASSERT_EQ(SendScsi(*port, h, Cdb({0xF0, 0x1A, 0x00}), true, std::vector<uint8_t>(16), false).senseLength, 0);
        const ScsiReply r = SendScsi(*port, h, Cdb({0xF0, 0x1B, 0x01, 0, 0, 2}), true, std::vector<uint8_t>(16, 0xFF), false);
        if (i < 2) {
            EXPECT_EQ(r.senseLength, 0);
            EXPECT_EQ(std::vector<uint8_t>(r.data.begin(), r.data.begin() + 4), cases[i].atr);
        } else {
            EXPECT_GT(r.senseLength, 0) << "no card in the slot";
        }
    }
}

// The card's own rules, request by request: the error counter only loses
// bits, a comparison with a wrong byte costs one, and restoring the counter
// after three right bytes unlocks the main memory.
TEST_F(EmuSlots, Sle4442UnlocksOnlyAfterTheRightPscAndSpendsTheCounterOnAWrongOne) {
    world.Cli({"add", "--card", "sle4442", "--psc", "A1B2C3"});
    auto port = CreateEmulatorDevicePort(world.Dir());
    const OsHandle h = OpenFirst(*port, kGuidVelUsbStorClass);
    auto counter = [&] {
        const ScsiReply r = SendScsi(*port, h, kReadSecurity, true, std::vector<uint8_t>(kCardDataPhase, 0xEE), false);
        EXPECT_EQ(r.senseLength, 0);
        return r.data[0];
    };
    auto send = [&](const std::vector<uint8_t>& cdb, uint8_t value) {
        std::vector<uint8_t> data(kCardDataPhase, 0);
        data[0] = value;
        return SendScsi(*port, h, cdb, false, data, false).senseLength == 0;
    };
    auto attempt = [&](uint8_t p1, uint8_t p2, uint8_t p3) {
        EXPECT_TRUE(send(ComparePscByte(1), p1));
        EXPECT_TRUE(send(ComparePscByte(2), p2));
        EXPECT_TRUE(send(ComparePscByte(3), p3));
        // This reports only whether the final restore went through without sense; whether the PSC
        // was accepted shows in counter().
        return send(kUpdateCounter, 0xFF);
    };
    const std::vector<uint8_t> payload = {1, 2, 3, 4, 5, 6, 7, 8};
    // Updates 8 bytes of main memory (command 0x38) at 0x20; command 0x30 reads them back.
    const auto updateMain = Cdb({0xF0, 0x1B, 0x04, 0x38, 0x00, 0x20, 0x00, 0x08});
    EXPECT_GT(SendScsi(*port, h, updateMain, false, payload, false).senseLength, 0) << "a fresh card is locked";

    EXPECT_EQ(counter(), 0x07);
    // Going from 7 to 3 only clears a bit, so the card accepts it.
    EXPECT_TRUE(send(kUpdateCounter, 0x03));
    EXPECT_EQ(counter(), 0x03);
    EXPECT_TRUE(send(kUpdateCounter, 0x07)) << "a refused restore is no transport failure";
    EXPECT_EQ(counter(), 0x03) << "the counter cannot gain bits without the PSC";

    // A wrong third byte lowers the counter from 3 to 2, and main memory stays locked.
    attempt(0xA1, 0xB2, 0x00);
    EXPECT_EQ(counter(), 0x02) << "a wrong byte costs one try";
    EXPECT_GT(SendScsi(*port, h, updateMain, false, payload, false).senseLength, 0);

    // The right PSC from counter 2 restores 7 and unlocks main memory.
    attempt(0xA1, 0xB2, 0xC3);
    EXPECT_EQ(counter(), 0x07) << "the right PSC restores the counter";
    EXPECT_EQ(SendScsi(*port, h, updateMain, false, payload, false).senseLength, 0);
    const ScsiReply r = SendScsi(*port, h, Cdb({0xF0, 0x1B, 0x03, 0x30, 0x00, 0x20, 0x00, 0x08}), true,
                                 std::vector<uint8_t>(8), false);
    EXPECT_EQ(r.data, payload);
    // The card slot is LUN 0's.
    EXPECT_GT(SendScsi(*port, h, Cdb({0xF0, 0x1A, 0x00}), true, std::vector<uint8_t>(16), false, 1).senseLength, 0);
}

TEST_F(EmuSlots, SmartCardReaderAnswersVendorStringsAndReportsStatus) {
    // A reader attached as sc is found through the smart-card class and driven through
    // kIoctlScVendorCmd instead of pass-through.
    world.Cli({"add", "--attach", "sc", "--card", "sle4428", "--psc", "1234"});
    auto port = CreateEmulatorDevicePort(world.Dir());
    const OsHandle h = OpenFirst(*port, kGuidVelSmartCardClass);
    ASSERT_NE(h, kInvalidOsHandle);
    // Trims out to the bytes the reader returned when the request succeeds, and empties it when it
    // fails.
    auto send = [&](std::vector<uint8_t> in, std::vector<uint8_t>& out) {
        uint32_t returned = 0;
        const int ok = port->DeviceControl(h, kIoctlScVendorCmd, in.data(), uint32_t(in.size()),
                                           out.empty() ? nullptr : out.data(), uint32_t(out.size()), &returned);
        out.resize(ok ? returned : 0);
        return ok;
    };
    // The second status byte holds the reader's error code: 0x03 for a read before power-on, 0x00
    // for success and 0x01 for an unknown command.
    auto status = [&] {
        std::vector<uint8_t> out(2);
        EXPECT_EQ(send({0xF0, 0x1A, 0x00}, out), 1);
        return out;
    };
    std::vector<uint8_t> out(16);
    // Reading before power-on is refused with the reader's own error code.
    ASSERT_EQ(send({0xF0, 0x1B, 0x03, 0x0E, 0x00, 0x00, 0x00, 0x04, 0x00}, out), 1);
    EXPECT_EQ(status()[1], 0x03);
    out.assign(16, 0);
    // Power-on (1B 01) returns the answer to reset, after which the status reads 02 00.
    ASSERT_EQ(send({0xF0, 0x1B, 0x01, 0, 0, 0}, out), 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x92, 0x23, 0x10, 0x91}));
    EXPECT_EQ(status(), (std::vector<uint8_t>{0x02, 0x00}));
    out.assign(4, 0);
    // The first four bytes of the card read back the same as the answer-to-reset bytes.
    ASSERT_EQ(send({0xF0, 0x1B, 0x03, 0x0E, 0x00, 0x00, 0x00, 0x04, 0x00}, out), 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x92, 0x23, 0x10, 0x91}));

    // I2C memory: write then read back.
    std::vector<uint8_t> none;
    send({0xF0, 0x1A, 0x01, 0, 0, 0}, out = std::vector<uint8_t>(4));
    // Writes the three bytes DE AD 01 at address 0x10; the read request below uses the same
    // address and count.
    ASSERT_EQ(send({0xF0, 0x1A, 0x04, 0, 0, 0, 0, 0x10, 0, 3, 0, 0xDE, 0xAD, 0x01}, none), 1);
    EXPECT_EQ(status()[1], 0x00);
    out.assign(3, 0);
    ASSERT_EQ(send({0xF0, 0x1A, 0x03, 0, 0, 0, 0, 0x10, 0, 3, 0}, out), 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{0xDE, 0xAD, 0x01}));
    // An unknown command still succeeds at transport level; the error appears only in the status.
    ASSERT_EQ(send({0xF0, 0x1A, 0x7F}, none), 1);
    EXPECT_EQ(status()[1], 0x01) << "unknown command";

    // The smart-card reader speaks no SCSI, and storage readers no smart-card strings.
    EXPECT_EQ(SendScsi(*port, h, Cdb({0x12, 0, 0, 0, 36}), true, std::vector<uint8_t>(36), false).result, 0);
}

}  // namespace
}  // namespace emutest
}  // namespace ordwen
