// The memory-card slot (SLE4442/SLE4428) and the smart-card slot commands.

#include <functional>
#include <string>
#include <vector>

#include "DeviceFixture.h"

namespace ordwen::test {
namespace {

// Uses the shared device fixture unchanged; the tests drive its scripted port and device.
class CardsTest : public DeviceTest {};

// The scripted reader answers a slot read with these 16 bytes.
std::vector<uint8_t> SlotData(std::initializer_list<int> leading) {
    // Pads the given leading bytes with 0xFF up to 16; SlotData({}) gives 16 bytes of 0xFF.
    std::vector<uint8_t> out = Bytes(leading);
    out.resize(16, 0xFF);
    return out;
}

TEST_F(CardsTest, SleInitSelectsOnLunZeroUpToFourTimes) {
    // Starts from LUN 2 and makes every request report 18 sense bytes, so all four select attempts
    // fail. The result is 0, and the LUN ends at 0.
    device.SetScsiOpLun(2);
    port.fallback.senseLength = 18;
    EXPECT_EQ(device.SleInit(), 0);
    EXPECT_EQ(device.lun, 0);
    ASSERT_EQ(port.requests.size(), 4u);
    for (const Request& r : port.requests) {
        EXPECT_EQ(r.code, kIoctlScsiPassThrough);
        EXPECT_EQ(r.Cdb(), Cdb16({0xF0, 0x1B, 0x00, 0x01}));
        EXPECT_EQ(r.Direction(), kScsiDataIn);
        EXPECT_EQ(r.TransferLength(), 16u);
        EXPECT_EQ(r.header.Lun, 0);
    }

    port.requests.clear();
    // The first attempt reports sense and the second succeeds, so SleInit returns 1 after two
    // requests.
    port.script = {Answer{1, 18, std::nullopt, {}}, Answer{1, 0, std::nullopt, {}}};
    EXPECT_EQ(device.SleInit(), 1);
    EXPECT_EQ(port.requests.size(), 2u);
}

TEST_F(CardsTest, SleUninitPowersOffThenDeselects) {
    // The power-off result does not matter; the deselect decides.
    port.script = {Answer{0, 0, std::nullopt, {}}, Answer{1, 18, std::nullopt, {}}, Answer{1, 0, std::nullopt, {}}};
    // The power-off answer fails, the first deselect reports sense and the second succeeds: three
    // requests and a result of 1.
    EXPECT_EQ(device.SleUninit(), 1);
    ASSERT_EQ(port.requests.size(), 3u);
    EXPECT_EQ(port.requests[0].Cdb(), Cdb16({0xF0, 0x1B, 0x02}));
    EXPECT_EQ(port.requests[0].Direction(), kScsiDataIn);
    EXPECT_EQ(port.requests[0].TransferLength(), 0u);
    EXPECT_EQ(port.requests[1].Cdb(), Cdb16({0xF0, 0x1B, 0x00, 0x00}));
    EXPECT_EQ(port.requests[2].Cdb(), Cdb16({0xF0, 0x1B, 0x00, 0x00}));

    port.requests.clear();
    port.script.clear();
    // With every request failing: one power-off plus four deselect attempts gives five requests
    // and a result of 0.
    port.fallback.result = 0;
    EXPECT_EQ(device.SleUninit(), 0);
    EXPECT_EQ(port.requests.size(), 5u);
}

TEST_F(CardsTest, CardTypeComesFromTheAnswerToReset) {
    struct Case {
        std::vector<uint8_t> answer;
        uint32_t code;
    };
    // The two recognised answers give their first four bytes read big-endian as the code. A
    // changed fourth byte, or an answer of all 0xFF, gives 0, and the call still returns 1.
    const Case cases[] = {
        {SlotData({0xA2, 0x13, 0x10, 0x91}), 0xA2131091},
        {SlotData({0x92, 0x23, 0x10, 0x91}), 0x92231091},
        {SlotData({0xA2, 0x13, 0x10, 0x92}), 0},
        {SlotData({}), 0},
    };
    for (const Case& c : cases) {
        port.requests.clear();
        // The first answer goes to the status query (F0 1A 00), the second to the power-on, whose
        // answer holds the card's bytes.
        port.script = {Answer{1, 0, std::nullopt, SlotData({0x00, 0x00})}, Answer{1, 0, std::nullopt, c.answer}};
        uint32_t code = 0xDEADBEEF;
        EXPECT_EQ(device.SleGetCardType(&code), 1);
        EXPECT_EQ(code, c.code);
        ASSERT_EQ(port.requests.size(), 2u);
        EXPECT_EQ(port.requests[0].Cdb(), Cdb16({0xF0, 0x1A, 0x00}));
        EXPECT_EQ(port.requests[0].TransferLength(), 16u);
        EXPECT_EQ(port.requests[1].Cdb(), Cdb16({0xF0, 0x1B, 0x01, 0x00, 0x00, 0x02}));
        EXPECT_EQ(port.requests[1].TransferLength(), 16u);
    }

    // A null code pointer is allowed; the call still succeeds.
    port.script = {Answer{}, Answer{1, 0, std::nullopt, SlotData({0xA2, 0x13, 0x10, 0x91})}};
    EXPECT_EQ(device.SleGetCardType(nullptr), 1);

    // The power-on is not sent when the status query fails.
    port.requests.clear();
    // A failed status query returns 0 after one request and leaves the caller's code untouched.
    port.script = {Answer{0, 0, std::nullopt, {}}};
    uint32_t code = 0x1234;
    EXPECT_EQ(device.SleGetCardType(&code), 0);
    EXPECT_EQ(code, 0x1234u);
    EXPECT_EQ(port.requests.size(), 1u);
}

TEST_F(CardsTest, CardReadsAndWritesCarryTheCardCommand) {
    // Each block is F0 1B, then 03 for a read or 04 for a write, the card command, the address
    // high and low, and the length high and low. The 256-byte and 1024-byte transfers use direct
    // pass-through; the 8-, 1- and 3-byte ones use the buffered form.
    const std::vector<CommandCase> cases = {
        {"4442 read", [](CVelDev& d, uint8_t* b) { return d.Sle4442Read(0x20, 8, b); },
         Cdb16({0xF0, 0x1B, 0x03, 0x30, 0x00, 0x20, 0x00, 0x08}), kScsiDataIn, 8, kIoctlScsiPassThrough},
        {"4442 write", [](CVelDev& d, uint8_t* b) { return d.Sle4442Write(0xFF, 1, b); },
         Cdb16({0xF0, 0x1B, 0x04, 0x38, 0x00, 0xFF, 0x00, 0x01}), kScsiDataOut, 1, kIoctlScsiPassThrough},
        {"4442 read whole card", [](CVelDev& d, uint8_t* b) { return d.Sle4442Read(0, 256, b); },
         Cdb16({0xF0, 0x1B, 0x03, 0x30, 0x00, 0x00, 0x01, 0x00}), kScsiDataIn, 256, kIoctlScsiPassThroughDirect},
        {"4428 read", [](CVelDev& d, uint8_t* b) { return d.Sle4428Read(0x3FD, 3, b); },
         Cdb16({0xF0, 0x1B, 0x03, 0x0E, 0x03, 0xFD, 0x00, 0x03}), kScsiDataIn, 3, kIoctlScsiPassThrough},
        {"4428 write", [](CVelDev& d, uint8_t* b) { return d.Sle4428Write(0x100, 1024, b); },
         Cdb16({0xF0, 0x1B, 0x04, 0x33, 0x01, 0x00, 0x04, 0x00}), kScsiDataOut, 1024, kIoctlScsiPassThroughDirect},
    };
    std::vector<uint8_t> buffer(1024, 0x44);
    ExpectEachSendsItsBlock(cases, buffer.data());
}

TEST_F(CardsTest, ChangePscSendsNothing) {
    // Both PSC changes return 0 and send no request.
    EXPECT_EQ(device.Sle4442ChangePSC(1, 2, 3), 0);
    EXPECT_EQ(device.Sle4428ChangePSC(1, 2, 3), 0);
    EXPECT_TRUE(port.requests.empty());
}

// One request of a verify sequence: block, direction, and for writes byte 0
// of the data phase.
struct Step {
    // Full 16-byte block the request must carry.
    std::vector<uint8_t> cdb;
    uint8_t direction;
    // Byte 0 of a write's data phase, or -1 for a read, which has no data phase to check.
    int value;  // -1 for a read
};

// Every step of a verify moves exactly 16 bytes, in reads and writes alike.
void ExpectSequence(const std::vector<Request>& requests, const std::vector<Step>& steps) {
    ASSERT_EQ(requests.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        EXPECT_EQ(requests[i].Cdb(), steps[i].cdb);
        EXPECT_EQ(requests[i].Direction(), steps[i].direction);
        EXPECT_EQ(requests[i].TransferLength(), 16u);
        if (steps[i].value >= 0) {
            ASSERT_EQ(requests[i].dataOut.size(), 16u);
            EXPECT_EQ(requests[i].dataOut[0], steps[i].value);
        }
    }
}

// A reader whose card answers security-area reads with the counters given,
// one per read, in order.
std::function<Answer(const Request&)> CardWithCounters(std::vector<int> counters) {
    // The position is shared, so every copy of the returned responder moves through the same list.
    // After the list runs out, reads answer counter 0; writes get an empty answer.
    auto next = std::make_shared<size_t>(0);
    return [counters, next](const Request& r) {
        Answer a;
        if (r.Direction() == kScsiDataIn) {
            const int counter = *next < counters.size() ? counters[*next] : 0;
            ++*next;
            // Byte 0 is the counter, followed by the marker bytes AA BB CC; the rest is 0xFF
            // padding.
            a.data = SlotData({counter, 0xAA, 0xBB, 0xCC});
        }
        return a;
    };
}

TEST_F(CardsTest, Sle4442VerifySpendsAnAttemptComparesAndRestores) {
    const auto readSecurity = Cdb16({0xF0, 0x1B, 0x03, 0x31, 0x00, 0x00, 0x00, 0x04});
    const auto writeSecurity = Cdb16({0xF0, 0x1B, 0x04, 0x39, 0x00, 0x00, 0x00, 0x01});
    auto compare = [](int address) { return Cdb16({0xF0, 0x1B, 0x04, 0x33, 0x00, address, 0x00, 0x01}); };

    // Counter 7 (binary 111) is written as 3 before the compares. The third PSC argument 0x133
    // goes out as 0x33, only its low byte. Then 0xFF restores the counter, and the re-read 7 makes
    // the result 1.
    port.responder = CardWithCounters({7, 7});
    EXPECT_EQ(device.Sle4442VerifyPSC(0x11, 0x22, 0x133), 1);
    ExpectSequence(port.requests, {{readSecurity, kScsiDataIn, -1},
                                   {writeSecurity, kScsiDataOut, 3},
                                   {compare(1), kScsiDataOut, 0x11},
                                   {compare(2), kScsiDataOut, 0x22},
                                   {compare(3), kScsiDataOut, 0x33},
                                   {writeSecurity, kScsiDataOut, 0xFF},
                                   {readSecurity, kScsiDataIn, -1}});
    // The rest of the data phase is what the security-area read left there.
    EXPECT_EQ(port.requests[2].dataOut[1], 0xAA);
    // The compare's data phase reuses the read buffer: only byte 0 is replaced by the PSC byte.
    EXPECT_EQ(port.requests[2].dataOut[3], 0xCC);

    // A counter of 3 is not written before the compares; a wrong PSC leaves
    // the counter short of attempts.
    port.requests.clear();
    // The re-read counter 1 is lower than 3, so the result is 0.
    port.responder = CardWithCounters({3, 1});
    EXPECT_EQ(device.Sle4442VerifyPSC(1, 2, 3), 0);
    ExpectSequence(port.requests, {{readSecurity, kScsiDataIn, -1},
                                   {compare(1), kScsiDataOut, 1},
                                   {compare(2), kScsiDataOut, 2},
                                   {compare(3), kScsiDataOut, 3},
                                   {writeSecurity, kScsiDataOut, 0xFF},
                                   {readSecurity, kScsiDataIn, -1}});
}

TEST_F(CardsTest, Sle4428VerifySpendsAnAttemptComparesAndRestores) {
    const auto readCounter = Cdb16({0xF0, 0x1B, 0x03, 0x0E, 0x03, 0xFD, 0x00, 0x01});
    // Counter 0xFF is written as 0x7F. The two PSC bytes are compared at 0x3FE and 0x3FF, and the
    // third argument 0x99 is never sent. 0xFF, written with card command 0x33, restores the
    // counter, and the re-read 0xFF gives 1.
    port.responder = CardWithCounters({0xFF, 0xFF});
    EXPECT_EQ(device.Sle4428VerifyPSC(0x4A, 0x4B, 0x99), 1);
    ExpectSequence(port.requests,
                   {{readCounter, kScsiDataIn, -1},
                    {Cdb16({0xF0, 0x1B, 0x04, 0x32, 0x03, 0xFD, 0x00, 0x01}), kScsiDataOut, 0x7F},
                    {Cdb16({0xF0, 0x1B, 0x04, 0x0D, 0x03, 0xFE, 0x00, 0x01}), kScsiDataOut, 0x4A},
                    {Cdb16({0xF0, 0x1B, 0x04, 0x0D, 0x03, 0xFF, 0x00, 0x01}), kScsiDataOut, 0x4B},
                    {Cdb16({0xF0, 0x1B, 0x04, 0x33, 0x03, 0xFD, 0x00, 0x01}), kScsiDataOut, 0xFF},
                    {readCounter, kScsiDataIn, -1}});

    port.requests.clear();
    // Five requests: read, two compares, restore, re-read. The final 0x1F makes the verify fail.
    port.responder = CardWithCounters({0x3F, 0x1F});
    EXPECT_EQ(device.Sle4428VerifyPSC(1, 2, 0), 0);
    EXPECT_EQ(port.requests.size(), 5u);  // no counter write before the compares
}

TEST_F(CardsTest, VerifyStopsAtTheFirstFailingStep) {
    // Makes request number 1 to 7 report sense in turn; the verify must return 0 and send nothing
    // after the failing one.
    for (size_t failing = 1; failing <= 7; ++failing) {
        SCOPED_TRACE("failing request " + std::to_string(failing));
        port.requests.clear();
        auto card = CardWithCounters({7, 7});
        // Copies the card into the responder, so its counter position lasts across this run's
        // requests.
        port.responder = [&, card](const Request& r) {
            Answer a = card(r);
            // When the responder runs, requests holds only the earlier requests, so size()+1 is
            // the number of this one.
            if (port.requests.size() + 1 == failing) a.senseLength = 18;
            return a;
        };
        EXPECT_EQ(device.Sle4442VerifyPSC(1, 2, 3), 0);
        EXPECT_EQ(port.requests.size(), failing);
    }
}

// --- smart-card slot ---

// A smart-card driver: the status query answers `status`/`error`; every other
// command answers `response`. Counts the status queries.
struct SlotDriver {
    // Status 01 with error 00 is what a successful command leaves cached.
    uint8_t status = 0x01;
    uint8_t error = 0x00;
    // A value of 0 makes the status query itself fail.
    int statusResult = 1;
    std::vector<uint8_t> response;
    int queries = 0;

    // Captures the driver by pointer, so changing its fields after installing the responder
    // affects the next request.
    std::function<Answer(const Request&)> Responder() {
        return [this](const Request& r) {
            Answer a;
            // Only the exact three-byte status query is counted; every other input gets the
            // response bytes.
            if (r.input == Bytes({0xF0, 0x1A, 0x00})) {
                ++queries;
                a.result = statusResult;
                a.data = {status, error};
            } else {
                a.data = response;
            }
            return a;
        };
    }
};

TEST_F(CardsTest, FreshObjectReportsCachedStatusWithoutARequest) {
    // A fresh object reports status 2 and error 0 without asking the reader, even through null
    // pointers.
    uint8_t status = 0, error = 0x55;
    EXPECT_EQ(device.SSCGetStatus(&status, &error), 1);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(device.SSCGetStatus(nullptr, nullptr), 1);
    EXPECT_TRUE(port.requests.empty());
}

TEST_F(CardsTest, EverySlotCommandSendsItsStringThenQueriesStatus) {
    struct Case {
        const char* name;
        std::function<int32_t(CVelDev&, uint8_t*, uint32_t*)> call;
        std::vector<uint8_t> command;
        bool hasOutput;
    };
    // Static, so the capture-less lambdas below can pass it as write data.
    static uint8_t data[] = {0xD1, 0xD2, 0xD3, 0xD4, 0xD5};
    // Select sends only the low byte of 0x1A5. I2CReadData sends the low three address bytes and
    // the low two length bytes (0x10040 goes out as 00 40). Write commands append their data after
    // the header.
    const Case cases[] = {
        {"Select", [](CVelDev& d, uint8_t* o, uint32_t*) { return d.SSCSelect(0x1A5, o); },
         Bytes({0xF0, 0x1B, 0x00, 0xA5}), true},
        {"I2CPowerOn", [](CVelDev& d, uint8_t* o, uint32_t* n) { return d.SSCI2CPowerOn(1, 2, 3, o, n); },
         Bytes({0xF0, 0x1A, 0x01, 1, 2, 3}), true},
        {"I2CPowerOff", [](CVelDev& d, uint8_t*, uint32_t*) { return d.SSCI2CPowerOff(); },
         Bytes({0xF0, 0x1A, 0x02}), false},
        {"I2CReadData",
         [](CVelDev& d, uint8_t* o, uint32_t* n) { return d.SSCI2CReadData(0x11, 0x22, 0x01ABCDEF, 0x10040, 0x55, o, n); },
         Bytes({0xF0, 0x1A, 0x03, 0x11, 0x22, 0xAB, 0xCD, 0xEF, 0x00, 0x40, 0x55}), true},
        {"I2CWriteData",
         [](CVelDev& d, uint8_t*, uint32_t*) { return d.SSCI2CWriteData(0x11, 0x22, 0x123456, 5, 0x55, data, 5); },
         Bytes({0xF0, 0x1A, 0x04, 0x11, 0x22, 0x12, 0x34, 0x56, 0x00, 0x05, 0x55, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5}),
         false},
        {"I2CSetParameter", [](CVelDev& d, uint8_t*, uint32_t*) { return d.SSCI2CSetParameter(7, 0xFF123456, 9); },
         Bytes({0xF0, 0x1A, 0x05, 0x07, 0x00, 0x12, 0x34, 0x56, 0x00, 0x00, 0x09}), false},
        {"SlePowerOn", [](CVelDev& d, uint8_t* o, uint32_t* n) { return d.SSCSlePowerOn(4, 5, 6, o, n); },
         Bytes({0xF0, 0x1B, 0x01, 4, 5, 6}), true},
        {"SlePowerOff", [](CVelDev& d, uint8_t*, uint32_t*) { return d.SSCSlePowerOff(); },
         Bytes({0xF0, 0x1B, 0x02}), false},
        {"SleReadData",
         [](CVelDev& d, uint8_t* o, uint32_t* n) { return d.SSCSleReadData(0x30, 0x3FD, 3, 0x44, o, n); },
         Bytes({0xF0, 0x1B, 0x03, 0x30, 0x03, 0xFD, 0x00, 0x03, 0x44}), true},
        {"SleWriteData", [](CVelDev& d, uint8_t*, uint32_t*) { return d.SSCSleWriteData(0x38, 0x20, 2, data, 2); },
         Bytes({0xF0, 0x1B, 0x04, 0x38, 0x00, 0x20, 0x00, 0x02, 0xD1, 0xD2}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlotDriver driver;
        driver.response = Bytes({0x3B, 0x02, 0x14});
        port.responder = driver.Responder();
        port.requests.clear();
        uint8_t output[8] = {};
        uint32_t outputLength = sizeof output;

        EXPECT_EQ(c.call(device, output, &outputLength), 1);

        // Each command is followed by exactly one status query that asks for 2 bytes.
        ASSERT_EQ(port.requests.size(), 2u);
        EXPECT_EQ(port.requests[0].code, kIoctlScVendorCmd);
        EXPECT_EQ(port.requests[0].input, c.command);
        // Commands without output pass a null output buffer to the driver.
        EXPECT_EQ(port.requests[0].outputNull, !c.hasOutput);
        EXPECT_EQ(port.requests[1].input, Bytes({0xF0, 0x1A, 0x00}));
        EXPECT_EQ(port.requests[1].outputLength, 2u);
        if (c.hasOutput) {
            EXPECT_EQ(output[0], 0x3B);
        }

        // The status of that command is now cached.
        uint8_t status = 0, error = 0xEE;
        // The status comes from the cache: the driver saw only the one query.
        EXPECT_EQ(device.SSCGetStatus(&status, &error), 1);
        EXPECT_EQ(status, 0x01);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(driver.queries, 1);
    }
}

TEST_F(CardsTest, OutputCommandsHandBackTheLengthReturned) {
    SlotDriver driver;
    driver.response = Bytes({0x3B, 0x02, 0x14});
    port.responder = driver.Responder();
    uint8_t output[8] = {};
    uint32_t outputLength = sizeof output;
    // The length is in-out: 8 bytes are offered and the 3 returned are handed back.
    EXPECT_EQ(device.SSCSlePowerOn(0, 0, 2, output, &outputLength), 1);
    EXPECT_EQ(outputLength, 3u);
    EXPECT_EQ(port.requests[0].outputLength, 8u);

    uint8_t response = 0;
    EXPECT_EQ(device.SSCSelect(1, &response), 1);
    EXPECT_EQ(response, 0x3B);
    // Request 1 was the power-on's status query, so the Select is request 2; it asks for exactly 1
    // byte.
    EXPECT_EQ(port.requests[2].outputLength, 1u);
}

TEST_F(CardsTest, ReaderErrorFailsTheCommandAndStaysReadable) {
    SlotDriver driver;
    // A reader status of 04 with error 2C fails the command, yet that status is still cached and
    // read back without a new query.
    driver.status = 0x04;
    driver.error = 0x2C;
    port.responder = driver.Responder();
    uint8_t response = 0x77;
    EXPECT_EQ(device.SSCSelect(1, &response), 0);
    EXPECT_EQ(response, 0x77);  // a failed check hands out nothing

    uint8_t status = 0, error = 0;
    EXPECT_EQ(device.SSCGetStatus(&status, &error), 1);
    EXPECT_EQ(status, 0x04);
    EXPECT_EQ(error, 0x2C);
    EXPECT_EQ(driver.queries, 1);
}

TEST_F(CardsTest, FailedStatusQueryLeavesTheCacheInvalid) {
    SlotDriver driver;
    // A failed status query fails the command and leaves nothing cached.
    driver.statusResult = 0;
    port.responder = driver.Responder();
    EXPECT_EQ(device.SSCI2CPowerOff(), 0);
    EXPECT_EQ(driver.queries, 1);

    // The next status read asks the reader again, and passes its result on.
    driver.statusResult = 1;
    driver.error = 0;
    driver.status = 0x09;
    uint8_t status = 0;
    EXPECT_EQ(device.SSCGetStatus(&status, nullptr), 1);
    EXPECT_EQ(status, 0x09);
    EXPECT_EQ(driver.queries, 2);
    // Reading the status directly does not make it cached.
    EXPECT_EQ(device.SSCGetStatus(nullptr, nullptr), 1);
    EXPECT_EQ(driver.queries, 3);
}

TEST_F(CardsTest, MissingBuffersAreRefusedWithErrorSeven) {
    uint8_t buffer[4] = {};
    uint32_t zero = 0;
    uint32_t four = 4;
    // Refused shapes: a zero length, a null buffer, a null length pointer, and writes with zero
    // length or null data.
    const std::function<int32_t()> calls[] = {
        [&] { return device.SSCI2CReadData(0, 0, 0, 4, 0, buffer, &zero); },
        [&] { return device.SSCI2CReadData(0, 0, 0, 4, 0, nullptr, &four); },
        [&] { return device.SSCI2CReadData(0, 0, 0, 4, 0, buffer, nullptr); },
        [&] { return device.SSCI2CPowerOn(0, 0, 0, buffer, &zero); },
        [&] { return device.SSCSlePowerOn(0, 0, 0, nullptr, &four); },
        [&] { return device.SSCSleReadData(0, 0, 4, 0, buffer, &zero); },
        [&] { return device.SSCI2CWriteData(0, 0, 0, 4, 0, buffer, 0); },
        [&] { return device.SSCI2CWriteData(0, 0, 0, 4, 0, nullptr, 4); },
        [&] { return device.SSCSleWriteData(0, 0, 4, buffer, 0); },
        [&] { return device.SSCSleWriteData(0, 0, 4, nullptr, 4); },
    };
    int index = 0;
    for (const auto& call : calls) {
        SCOPED_TRACE("call " + std::to_string(index++));
        // Clears the cache flag and the error before each call, so any error 7 read afterwards
        // comes from that refusal.
        device.sscStatusCached = 0;
        device.sscError = 0;
        EXPECT_EQ(call(), 0);
        EXPECT_TRUE(port.requests.empty());
        uint8_t status = 0, error = 0;
        EXPECT_EQ(device.SSCGetStatus(&status, &error), 1);
        EXPECT_EQ(error, 7);
        EXPECT_EQ(status, 2);  // the status byte is left as it was
    }
}

TEST_F(CardsTest, WriteTooLargeToBufferIsRefusedWithErrorEight) {
    uint8_t data[1] = {0};
    // The length is refused with error 8 before any request is sent.
    EXPECT_EQ(device.SSCSleWriteData(0, 0, 0, data, 0xFFFFFFF8u), 0);
    EXPECT_TRUE(port.requests.empty());
    uint8_t error = 0;
    EXPECT_EQ(device.SSCGetStatus(nullptr, &error), 1);
    EXPECT_EQ(error, 8);
}

}  // namespace
}  // namespace ordwen::test
