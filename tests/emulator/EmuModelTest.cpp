// The reader's parts on their own: flash physics, the PHY window in memory,
// and the memory cards' PSC logic.
#include <gtest/gtest.h>

#include <vector>

#include "CEmuFlash.h"
#include "CEmuMemory.h"
#include "CEmuMemoryCard.h"

namespace ordwen {
namespace emu {
namespace {

// Program only clears bits: the second write ANDs into the first, giving 0xF0&0x0F=0x00,
// 0x0F&0xFF=0x0F and 0xAA&0x55=0x00, so the read-back is {00,0F,00} and Equals with the second
// pattern fails.
TEST(EmuFlash, ProgrammingOnlyClearsBitsSoRewritingWithoutEraseCorrupts) {
    CEmuFlash flash;
    flash.Format("1.00", "S");
    const std::vector<uint8_t> first = {0xF0, 0x0F, 0xAA};
    const std::vector<uint8_t> second = {0x0F, 0xFF, 0x55};
    ASSERT_TRUE(flash.Program(0x100, first.data(), 3));
    ASSERT_TRUE(flash.Program(0x100, second.data(), 3));
    std::vector<uint8_t> read(3);
    ASSERT_TRUE(flash.Read(0x100, read.data(), 3));
    EXPECT_EQ(read, (std::vector<uint8_t>{0x00, 0x0F, 0x00}));
    EXPECT_FALSE(flash.Equals(0x100, second.data(), 3));

    // Erasing returns every cell to 0xFF, so the same Program call now lands exactly as written;
    // whether the vendor area is kept does not matter for the address used here.
    flash.Erase(false);
    ASSERT_TRUE(flash.Program(0x100, second.data(), 3));
    EXPECT_TRUE(flash.Equals(0x100, second.data(), 3));
}

TEST(EmuFlash, EraseFlagDecidesWhetherTheVendorInfoAreaSurvives) {
    struct Case {
        bool keepVendorInfo;
        bool vendorAreaKept;
    };
    // Each case formats a fresh flash and erases it once; only the range from kVendorInfoStart to
    // the last byte depends on the flag, while the revision and the byte just below
    // kVendorInfoStart go back to 0xFF either way.
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        CEmuFlash flash;
        flash.Format("2.34", "SERIAL");
        // Format must leave a non-0xFF byte here, or a kept area and an erased one would look the
        // same after the erase.
        const uint8_t vendorByte = flash.Bytes()[kVendorInfoStart];
        ASSERT_NE(vendorByte, 0xFF);
        flash.Erase(c.keepVendorInfo);
        EXPECT_EQ(flash.Bytes()[kRevisionOffset], 0xFF);
        EXPECT_EQ(flash.Bytes()[kVendorInfoStart - 1], 0xFF);
        EXPECT_EQ(flash.Bytes()[kVendorInfoStart] == vendorByte, c.vendorAreaKept) << c.keepVendorInfo;
        // Format is expected to fill the area up to the last byte, so that byte stays non-0xFF
        // only when the area is kept.
        EXPECT_EQ(flash.Bytes()[kFlashSize - 1] != 0xFF, c.vendorAreaKept);
    }
}

TEST(EmuFlash, RangesBeyondTheFlashAreRefusedWithoutEffect) {
    CEmuFlash flash;
    const uint8_t zeros[2] = {0, 0};
    // Two bytes from kFlashSize-1 run one past the end; the whole call is refused and the first
    // byte, which is in range, keeps 0xFF, so nothing is written partly.
    EXPECT_FALSE(flash.Program(kFlashSize - 1, zeros, 2));
    EXPECT_EQ(flash.Bytes()[kFlashSize - 1], 0xFF);
    // A range that ends exactly at kFlashSize is still accepted.
    EXPECT_TRUE(flash.Program(kFlashSize - 2, zeros, 2));
    uint8_t out[2];
    // A read that starts at kFlashSize is out of range even for one byte.
    EXPECT_FALSE(flash.Read(kFlashSize, out, 1));
}

// The PHY is reached by a value in 0xFE40 latched with 0, 0, 1 on 0xFE42.
void Latch(CEmuMemory& m, uint8_t value) {
    m.Write(kPhyCommandAddress, value);
    // Two zero writes before the 1 are needed; BrokenStrobeLatchesNothing shows that a single 0
    // latches nothing.
    m.Write(kPhyStrobeAddress, 0);
    m.Write(kPhyStrobeAddress, 0);
    m.Write(kPhyStrobeAddress, 1);
}

TEST(EmuMemory, PhyReadSequenceAnswersInFE36AndWriteSequenceChangesTheRegister) {
    CEmuMemory m;
    EXPECT_EQ(m.Read(kWatchdogAddress), kWatchdogInitial);
    // A read takes three latches: the command, then the register's high nibble and its low nibble
    // as separate values. Before any write, each register reads as its number XOR
    // kPhyResetPattern.
    for (uint8_t reg : {0x00, 0x5A, 0xC3}) {
        Latch(m, kPhyCommandRead);
        Latch(m, reg & 0xF0);
        Latch(m, reg & 0x0F);
        EXPECT_EQ(m.Read(kPhyResultAddress), reg ^ kPhyResetPattern) << int(reg);
    }
    // A write takes five latches: 0x20 and 0x01 select register 0x21, then 0xB0 and 0x07 give the
    // value 0xB7.
    Latch(m, kPhyCommandWrite);
    Latch(m, 0x20);
    Latch(m, 0x01);
    Latch(m, 0xB0);
    Latch(m, 0x07);
    EXPECT_EQ(m.PhyRegister(0x21), 0xB7);
    Latch(m, kPhyCommandRead);
    Latch(m, 0x20);
    Latch(m, 0x01);
    EXPECT_EQ(m.Read(kPhyResultAddress), 0xB7);
}

TEST(EmuMemory, BrokenStrobeLatchesNothing) {
    CEmuMemory m;
    m.Write(kPhyCommandAddress, kPhyCommandRead);
    m.Write(kPhyStrobeAddress, 0);
    m.Write(kPhyStrobeAddress, 1);  // only one 0 before the 1
    // The read command was lost, so 0x10 becomes the first latched value. It is not a read
    // command, so the result register keeps its initial 0.
    Latch(m, 0x10);
    Latch(m, 0x02);
    // The first latched value was 0x10, not a read command: nothing answered.
    EXPECT_EQ(m.Read(kPhyResultAddress), 0);
}

// The library's verify sequences, step by step, against the card models.
bool Verify4442(CEmuMemoryCard& card, uint8_t p1, uint8_t p2, uint8_t p3) {
    // Reads the four security bytes (the first is the error counter). When all three bits are set
    // (7) it spends one by writing 3, compares the three PSC bytes with 0x33, then asks to restore
    // the counter to 0xFF. Success means the counter reads 7 again.
    uint8_t d[4];
    card.Read(0x31, 0, d, 4);
    if (d[0] == 7) {
        uint8_t three = 3;
        card.Write(0x39, 0, &three, 1);
    }
    card.Write(0x33, 1, &p1, 1);
    card.Write(0x33, 2, &p2, 1);
    card.Write(0x33, 3, &p3, 1);
    uint8_t ff = 0xFF;
    card.Write(0x39, 0, &ff, 1);
    card.Read(0x31, 0, d, 4);
    return d[0] == 7;
}

// The 4428 counterpart works on one counter byte at 0x3FD. A full counter (0xFF) is first lowered
// to 0x7F, the two PSC bytes at 0x3FE and 0x3FF are compared, and 0xFF is written back; success
// means the counter reads 0xFF.
bool Verify4428(CEmuMemoryCard& card, uint8_t p1, uint8_t p2) {
    uint8_t d[1];
    card.Read(0x0E, 0x3FD, d, 1);
    if (d[0] == 0xFF) {
        uint8_t v = 0x7F;
        card.Write(0x32, 0x3FD, &v, 1);
    }
    card.Write(0x0D, 0x3FE, &p1, 1);
    card.Write(0x0D, 0x3FF, &p2, 1);
    uint8_t ff = 0xFF;
    card.Write(0x33, 0x3FD, &ff, 1);
    card.Read(0x0E, 0x3FD, d, 1);
    return d[0] == 0xFF;
}

TEST(EmuMemoryCard, Sle4442PscVerificationUnlocksAndWrongGuessesSpendTheCounter) {
    CEmuMemoryCard card;
    card.Insert(CardType::Sle4442, {0x12, 0x34, 0x56});
    EXPECT_EQ(card.AnswerToReset(), (std::vector<uint8_t>{0xA2, 0x13, 0x10, 0x91}));
    const uint8_t data = 0x42;
    EXPECT_EQ(card.Write(0x38, 0x40, &data, 1), CardResult::Refused);

    // The helper lowers the counter from 7 to 3 and the third byte is wrong, so the counter stays
    // at 3.
    EXPECT_FALSE(Verify4442(card, 0x12, 0x34, 0x57));
    EXPECT_EQ(card.ErrorCounter(), 3);
    EXPECT_FALSE(Verify4442(card, 0, 0, 0));  // counter 3: no counter write, still costs a try
    EXPECT_EQ(card.ErrorCounter(), 2);
    // The right PSC from counter 2 restores all three bits to 7 and unlocks writes to main memory.
    EXPECT_TRUE(Verify4442(card, 0x12, 0x34, 0x56));
    EXPECT_EQ(card.ErrorCounter(), 7);
    EXPECT_EQ(card.Write(0x38, 0x40, &data, 1), CardResult::Ok);
    uint8_t back = 0;
    card.Read(0x30, 0x40, &back, 1);
    EXPECT_EQ(back, 0x42);

    card.PowerOn();  // a new session is locked again
    EXPECT_EQ(card.Write(0x38, 0x40, &data, 1), CardResult::Refused);
}

TEST(EmuMemoryCard, Sle4442LocksForGoodAfterThreeWrongPscs) {
    CEmuMemoryCard card;
    card.Insert(CardType::Sle4442, {0xFF, 0xFF, 0xFF});
    // Each wrong try clears one bit, 7 → 3 → 2 → 0. Once the counter is 0, even the right PSC is
    // refused.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(Verify4442(card, 1, 2, 3));
    EXPECT_EQ(card.ErrorCounter(), 0);
    EXPECT_FALSE(Verify4442(card, 0xFF, 0xFF, 0xFF));
}

TEST(EmuMemoryCard, Sle4428PscVerificationAndCounter) {
    CEmuMemoryCard card;
    card.Insert(CardType::Sle4428, {0xAB, 0xCD});
    EXPECT_EQ(card.AnswerToReset(), (std::vector<uint8_t>{0x92, 0x23, 0x10, 0x91}));
    uint8_t psc[2];
    // While the card is locked, the PSC bytes read as 0xFF rather than their value.
    card.Read(0x0E, 0x3FE, psc, 2);
    EXPECT_EQ(psc[0], 0xFF) << "the PSC must not be readable while locked";
    // The helper lowers 0xFF to 0x7F and the wrong second byte leaves it there; the right PSC then
    // restores 0xFF and makes the PSC readable.
    EXPECT_FALSE(Verify4428(card, 0xAB, 0x00));
    EXPECT_EQ(card.ErrorCounter(), 0x7F);
    EXPECT_TRUE(Verify4428(card, 0xAB, 0xCD));
    EXPECT_EQ(card.ErrorCounter(), 0xFF);
    card.Read(0x0E, 0x3FE, psc, 2);
    EXPECT_EQ(psc[0], 0xAB);
    EXPECT_EQ(psc[1], 0xCD);
}

TEST(EmuMemoryCard, SerializedCardRestoresItsSecurityState) {
    CEmuMemoryCard card;
    card.Insert(CardType::Sle4442, {1, 2, 3});
    // A wrong PSC leaves the counter at 3 before serializing. The copy must restore both the
    // counter and the PSC, which the later verify with {1,2,3} proves.
    Verify4442(card, 9, 9, 9);
    CEmuMemoryCard copy;
    ASSERT_TRUE(copy.Deserialize(card.Serialize()));
    EXPECT_EQ(copy.ErrorCounter(), 3);
    EXPECT_TRUE(Verify4442(copy, 1, 2, 3));
    // Malformed text is refused.
    EXPECT_FALSE(copy.Deserialize("sle4442,zz"));
}

}  // namespace
}  // namespace emu
}  // namespace ordwen
