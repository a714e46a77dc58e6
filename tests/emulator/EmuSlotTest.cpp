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

// The library's SLE4442 verify sequence, sent as blocks with 16-byte data phases.
bool VerifyPsc4442(IDevicePort& port, OsHandle h, uint8_t p1, uint8_t p2, uint8_t p3) {
    std::vector<uint8_t> d(16, 0xFF);
    auto read = [&] {
        const ScsiReply r = SendScsi(port, h, Cdb({0xF0, 0x1B, 0x03, 0x31, 0, 0, 0, 4}), true, d, false);
        d = r.data;
        return r.result == 1 && r.senseLength == 0;
    };
    auto write = [&](std::vector<uint8_t> cdb) {
        return SendScsi(port, h, cdb, false, d, false).senseLength == 0;
    };
    if (!read()) return false;
    if (d[0] == 7) {
        d[0] = 3;
        if (!write(Cdb({0xF0, 0x1B, 0x04, 0x39, 0, 0, 0, 1}))) return false;
    }
    d[0] = p1;
    if (!write(Cdb({0xF0, 0x1B, 0x04, 0x33, 0, 1, 0, 1}))) return false;
    d[0] = p2;
    if (!write(Cdb({0xF0, 0x1B, 0x04, 0x33, 0, 2, 0, 1}))) return false;
    d[0] = p3;
    if (!write(Cdb({0xF0, 0x1B, 0x04, 0x33, 0, 3, 0, 1}))) return false;
    d[0] = 0xFF;
    if (!write(Cdb({0xF0, 0x1B, 0x04, 0x39, 0, 0, 0, 1}))) return false;
    return read() && d[0] == 7;
}

TEST_F(EmuSlots, MemoryCardAnswersToResetIdentifiesTheCardType) {
    struct Case {
        const char* card;
        std::vector<uint8_t> atr;
    };
    const Case cases[] = {{"sle4442", {0xA2, 0x13, 0x10, 0x91}}, {"sle4428", {0x92, 0x23, 0x10, 0x91}}};
    for (const Case& c : cases) world.Cli({"add", "--card", c.card});
    world.Cli({"add"});
    auto port = CreateEmulatorDevicePort(world.Dir());
    for (uint32_t i = 0; i < 3; ++i) {
        const OsHandle h = OpenFirst(*port, kGuidVelUsbStorClass, i);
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

TEST_F(EmuSlots, Sle4442VerifyOverPassThroughUnlocksWritesOnlyWithTheRightPsc) {
    world.Cli({"add", "--card", "sle4442", "--psc", "A1B2C3"});
    auto port = CreateEmulatorDevicePort(world.Dir());
    const OsHandle h = OpenFirst(*port, kGuidVelUsbStorClass);
    const std::vector<uint8_t> payload = {1, 2, 3, 4, 5, 6, 7, 8};
    const auto write = Cdb({0xF0, 0x1B, 0x04, 0x38, 0x00, 0x20, 0x00, 0x08});
    EXPECT_GT(SendScsi(*port, h, write, false, payload, false).senseLength, 0) << "locked card";
    EXPECT_FALSE(VerifyPsc4442(*port, h, 0xA1, 0xB2, 0x00));
    EXPECT_TRUE(VerifyPsc4442(*port, h, 0xA1, 0xB2, 0xC3));
    EXPECT_EQ(SendScsi(*port, h, write, false, payload, false).senseLength, 0);
    const ScsiReply r = SendScsi(*port, h, Cdb({0xF0, 0x1B, 0x03, 0x30, 0x00, 0x20, 0x00, 0x08}), true,
                                 std::vector<uint8_t>(8), false);
    EXPECT_EQ(r.data, payload);
    // The card slot is LUN 0's.
    EXPECT_GT(SendScsi(*port, h, Cdb({0xF0, 0x1A, 0x00}), true, std::vector<uint8_t>(16), false, 1).senseLength, 0);
}

TEST_F(EmuSlots, SmartCardReaderAnswersVendorStringsAndReportsStatus) {
    world.Cli({"add", "--attach", "sc", "--card", "sle4428", "--psc", "1234"});
    auto port = CreateEmulatorDevicePort(world.Dir());
    const OsHandle h = OpenFirst(*port, kGuidVelSmartCardClass);
    ASSERT_NE(h, kInvalidOsHandle);
    auto send = [&](std::vector<uint8_t> in, std::vector<uint8_t>& out) {
        uint32_t returned = 0;
        const int ok = port->DeviceControl(h, kIoctlScVendorCmd, in.data(), uint32_t(in.size()),
                                           out.empty() ? nullptr : out.data(), uint32_t(out.size()), &returned);
        out.resize(ok ? returned : 0);
        return ok;
    };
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
    ASSERT_EQ(send({0xF0, 0x1B, 0x01, 0, 0, 0}, out), 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x92, 0x23, 0x10, 0x91}));
    EXPECT_EQ(status(), (std::vector<uint8_t>{0x02, 0x00}));
    out.assign(4, 0);
    ASSERT_EQ(send({0xF0, 0x1B, 0x03, 0x0E, 0x00, 0x00, 0x00, 0x04, 0x00}, out), 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x92, 0x23, 0x10, 0x91}));

    // I2C memory: write then read back.
    std::vector<uint8_t> none;
    send({0xF0, 0x1A, 0x01, 0, 0, 0}, out = std::vector<uint8_t>(4));
    ASSERT_EQ(send({0xF0, 0x1A, 0x04, 0, 0, 0, 0, 0x10, 0, 3, 0, 0xDE, 0xAD, 0x01}, none), 1);
    EXPECT_EQ(status()[1], 0x00);
    out.assign(3, 0);
    ASSERT_EQ(send({0xF0, 0x1A, 0x03, 0, 0, 0, 0, 0x10, 0, 3, 0}, out), 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{0xDE, 0xAD, 0x01}));
    ASSERT_EQ(send({0xF0, 0x1A, 0x7F}, none), 1);
    EXPECT_EQ(status()[1], 0x01) << "unknown command";

    // The smart-card reader speaks no SCSI, and storage readers no smart-card strings.
    EXPECT_EQ(SendScsi(*port, h, Cdb({0x12, 0, 0, 0, 36}), true, std::vector<uint8_t>(36), false).result, 0);
}

}  // namespace
}  // namespace emutest
}  // namespace ordwen
