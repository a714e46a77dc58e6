// The pass-through requests of the library carried out by SG_IO: every field
// of the sg_io_hdr the backend builds, for each request form and direction;
// every outcome tier of the answer as the library sees it; the fields written
// back into the request block; and blocks or control codes the backend refuses.
#include <climits>
#include <cstring>
#include <vector>

#include "LinuxBackendFixture.h"

namespace ordwen {
namespace test {
namespace {

// The header's 60 seconds arrive in sg_io_hdr.timeout as milliseconds.
constexpr uint32_t kTimeoutMilliseconds = 60000;  // the library's 60 s
// Fill for bytes nothing should write, so a stray write shows.
constexpr uint8_t kUntouched = 0xEE;
// Seeded into lastTransferLength before a request, to tell an update from no update.
constexpr uint32_t kSeedTransferLength = 777;
constexpr uint32_t kInquiryLength = 36;
// resid of a short transfer: that many bytes at the end of the buffer were not moved.
constexpr int kShortBy = 10;
constexpr const char* kBufferedFail = "SCSI PASS THROUGH Fail!";
constexpr const char* kDirectFail = "SCSI PASS THROUGH DIRECT Fail!";

// Opens the reader in SetUp, then clears the recorded calls so each test sees only the requests it
// makes itself.
class SgIoTransportTest : public LinuxBackendTest {
protected:
    void SetUp() override {
        LinuxBackendTest::SetUp();
        m_reader = OpenReader();
        ASSERT_NE(m_reader, 0u);
        world.calls.clear();
    }
    void TearDown() override {
        // Closes only if SetUp got a handle, and before the base teardown counts open descriptors.
        if (m_reader) NxClose(m_reader);
        LinuxBackendTest::TearDown();
    }
    // Needs at least one recorded call.
    const SgCall& LastCall() const { return world.calls.back(); }

    NX_HANDLE m_reader = 0;
};

// One library request and what its sg_io_hdr must say.
struct RequestCase {
    const char* name;
    // issue makes one library call on the buffer and returns its result; bufferLength is also the
    // dxfer_len and DataTransferLength the request must carry.
    int32_t (*issue)(NX_HANDLE reader, std::vector<uint8_t>& buffer);
    uint32_t bufferLength;
    uint8_t operation;
    int direction;
    // True for the direct form, whose data stays in the caller's buffer.
    bool direct;
};

// TestUnitReady moves no data, so its buffer is empty and dxferp must be null.
const RequestCase kRequestCases[] = {
    {"TestUnitReady", [](NX_HANDLE r, std::vector<uint8_t>&) { return NxTestUnityReady(r); }, 0, kOpTestUnitReady,
     SG_DXFER_NONE, false},
    {"InquiryBufferedIn",
     [](NX_HANDLE r, std::vector<uint8_t>& b) { return NxInquiry(r, b.data(), uint32_t(b.size())); }, kInquiryLength,
     kOpInquiry, SG_DXFER_FROM_DEV, false},
    {"WriteMemBufferedOut",
     [](NX_HANDLE r, std::vector<uint8_t>& b) { return NxWriteMem(r, 0xFE3A, uint32_t(b.size()), b.data(), uint32_t(b.size())); },
     4, kOpVendor, SG_DXFER_TO_DEV, false},
    {"Read10DirectIn",
     [](NX_HANDLE r, std::vector<uint8_t>& b) { return NxRead10(r, 1, 1, b.data(), uint32_t(b.size())); },
     kBlockBytes, kOpRead10, SG_DXFER_FROM_DEV, true},
    {"Write10DirectOut",
     [](NX_HANDLE r, std::vector<uint8_t>& b) { return NxWrite10(r, 1, 1, b.data(), uint32_t(b.size())); },
     kBlockBytes, kOpWrite10, SG_DXFER_TO_DEV, true},
};

class SgIoRequestTest : public SgIoTransportTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(SgIoRequestTest, FillsEveryFieldOfTheSgIoHeader) {
    const RequestCase& c = GetParam();
    std::vector<uint8_t> buffer(c.bufferLength);
    // The pattern i*7+1 gives 1, 8, 15 and so on, so a shifted or zeroed data-out copy fails the
    // comparison further down.
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(c.issue(m_reader, buffer), 1);
    // Each library call maps to exactly one SG_IO request.
    ASSERT_EQ(world.calls.size(), 1u);
    const SgCall& call = LastCall();
    const sg_io_hdr_t& h = call.header;

    EXPECT_EQ(call.node, tree.DevNode("sdc"));
    // SG_IO requires interface_id 'S'.
    EXPECT_EQ(h.interface_id, 'S');
    EXPECT_EQ(h.dxfer_direction, c.direction);
    EXPECT_EQ(h.cmd_len, kCdbLength);
    EXPECT_EQ(call.cdb[0], c.operation);
    // call.block is read from sbp minus kSenseOffset, so a match also shows sbp points inside the
    // caller's block.
    EXPECT_EQ(std::memcmp(call.cdb.data(), call.block.Cdb, kCdbLength), 0) << "the block's command bytes, unchanged";
    EXPECT_EQ(h.dxfer_len, c.bufferLength);
    EXPECT_EQ(h.timeout, kTimeoutMilliseconds);
    EXPECT_EQ(h.iovec_count, 0);
    EXPECT_EQ(h.flags, 0u);

    // The sense buffer is the block's own sense area, with its length.
    ASSERT_NE(h.sbp, nullptr);
    EXPECT_EQ(h.mx_sb_len, kSenseLength);
    // If sbp were not the block's sense area, the bytes read back as the block would not carry its
    // Length.
    EXPECT_EQ(call.block.Length, kPassThroughHeaderSize) << "sbp does not lie at the block's sense offset";
    EXPECT_EQ(call.block.SenseInfoOffset, kSenseOffset);
    EXPECT_EQ(call.block.DataTransferLength, c.bufferLength);

    if (c.bufferLength == 0) {
        EXPECT_EQ(h.dxferp, nullptr);
    } else if (c.direct) {
        EXPECT_EQ(h.dxferp, buffer.data()) << "the direct form moves data straight to the caller's buffer";
    } else {
        // Buffered data lives in the block itself, kBufferedDataOffset bytes from its start.
        EXPECT_EQ(h.dxferp, h.sbp - kSenseOffset + kBufferedDataOffset) << "the buffered form's data area";
    }
    if (c.direction == SG_DXFER_TO_DEV) {
        EXPECT_EQ(call.dataOut, buffer);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, SgIoRequestTest, ::testing::ValuesIn(kRequestCases),
                         [](const ::testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

// A scripted answer and what the library makes of it.
struct OutcomeCase {
    const char* name;
    SgAnswer answer;
    // What the library call must return: 1 on success, 0 on failure.
    int32_t result;
    bool transferUpdated;  // lastTransferLength = length - resid; else unchanged
};

// Builds an answer the world writes into the header; result stays 0, so the ioctl itself succeeds.
SgAnswer Answer(uint8_t status, uint16_t host, uint16_t driver, std::vector<uint8_t> sense, int resid) {
    SgAnswer a;
    a.status = status;
    a.hostStatus = host;
    a.driverStatus = driver;
    a.sense = std::move(sense);
    a.resid = resid;
    return a;
}

// Builds an answer where the ioctl returns -1 with this errno and writes nothing into the header.
SgAnswer SystemError(int error) {
    SgAnswer a;
    a.result = -1;
    a.error = error;
    return a;
}

const std::vector<uint8_t> kMediumError = FixedSense(0x03, 0x11, 0x00);

// A resid of -1 is replaced by the whole length in the test. Good status, even short or without
// sense, is success; check condition with sense fails yet still updates the length; host or driver
// errors and failed calls fail and leave the length alone.
const OutcomeCase kOutcomeCases[] = {
    {"Good", Answer(kStatusGood, 0, 0, {}, 0), 1, true},
    {"ShortTransfer", Answer(kStatusGood, 0, 0, {}, kShortBy), 1, true},
    {"CheckConditionWithSense", Answer(kStatusCheckCondition, 0, kDriverSenseFlag, kMediumError, -1), 0, true},
    {"ShortTransferWithSense", Answer(kStatusCheckCondition, 0, kDriverSenseFlag, kMediumError, kShortBy), 0, true},
    {"StatusWithoutSense", Answer(kStatusCheckCondition, 0, 0, {}, 0), 1, true},
    {"HostTimeOut", Answer(kStatusGood, kHostTimeOut, 0, {}, 0), 0, false},
    {"DriverError", Answer(kStatusGood, 0, kDriverError, {}, 0), 0, false},
    {"DriverErrorWithSense", Answer(kStatusCheckCondition, 0, kDriverError | kDriverSenseFlag, kMediumError, 0), 0,
     false},
    {"SystemCallFails", SystemError(EIO), 0, false},
    {"NoRawIoCapability", SystemError(EPERM), 0, false},
};

// Prints the case by name in gtest messages instead of its raw bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

// Each outcome runs twice: the bool picks READ(10) by the direct form or INQUIRY by the buffered
// form.
class SgIoOutcomeTest : public SgIoTransportTest,
                        public ::testing::WithParamInterface<std::tuple<OutcomeCase, bool>> {};

TEST_P(SgIoOutcomeTest, MapsToTheLibrarysResult) {
    const OutcomeCase& c = std::get<0>(GetParam());
    const bool direct = std::get<1>(GetParam());
    const uint32_t length = direct ? kBlockBytes : kInquiryLength;
    SgAnswer answer = c.answer;
    if (answer.resid < 0) answer.resid = static_cast<int>(length);  // nothing moved
    // Worked: ShortTransfer buffered gives resid 10 and moved 36 - 10 = 26;
    // CheckConditionWithSense direct gives resid 512 and moved 0.
    const uint32_t moved = length - static_cast<uint32_t>(answer.resid);
    // The scripted answer takes the place of the disk for exactly the next request.
    world.script.push_back(answer);

    std::vector<uint8_t> buffer(length, kUntouched);
    // Both fields are seeded so the test sees whether the library wrote them.
    Device(m_reader)->lastTransferLength = kSeedTransferLength;
    Device(m_reader)->lastMessage = nullptr;
    const int32_t result = direct ? NxRead10(m_reader, 0, 1, buffer.data(), length)
                                  : NxInquiry(m_reader, buffer.data(), length);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Device(m_reader)->lastTransferLength, c.transferUpdated ? moved : kSeedTransferLength);
    // A failure names its form in lastMessage; success leaves it null.
    if (c.result == 0) {
        EXPECT_STREQ(Device(m_reader)->lastMessage, direct ? kDirectFail : kBufferedFail);
    } else {
        EXPECT_EQ(Device(m_reader)->lastMessage, nullptr);
    }
    // The buffered form copies what moved, also next to sense data, and
    // nothing when the request failed as a whole.
    if (!direct) {
        // The world fills the first length - resid bytes of the data area with kDataPattern; the
        // copy-back must bring exactly those bytes to the caller, and none after a failure that
        // left the length alone.
        const uint32_t copied = c.transferUpdated ? moved : 0;
        for (uint32_t i = 0; i < length; ++i) {
            ASSERT_EQ(buffer[i], i < copied ? kDataPattern : kUntouched) << "byte " << i;
        }
    }
}

// Names read like GoodDirect or HostTimeOutBuffered.
INSTANTIATE_TEST_SUITE_P(Tiers, SgIoOutcomeTest,
                         ::testing::Combine(::testing::ValuesIn(kOutcomeCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<OutcomeCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Direct" : "Buffered");
                         });

TEST_F(SgIoTransportTest, StandardCommandsReachTheDiskAndAReadPastTheEndFails) {
    uint8_t capacity[8] = {};
    // The scripted disk holds 8 blocks of 512 bytes, so READ CAPACITY reports last block 7 in byte
    // 3.
    ASSERT_EQ(NxReadCapacity(m_reader, capacity, sizeof capacity), 1);
    EXPECT_EQ(capacity[3], 7) << "last block of the scripted disk";

    std::vector<uint8_t> written(kBlockBytes * 2);
    for (size_t i = 0; i < written.size(); ++i) written[i] = static_cast<uint8_t>(i ^ 0x5A);
    // Blocks 6 and 7 are the last two, so this write just fits.
    ASSERT_EQ(NxWrite10(m_reader, 6, 2, written.data(), uint32_t(written.size())), 1);
    std::vector<uint8_t> read(written.size(), 0);
    ASSERT_EQ(NxRead10(m_reader, 6, 2, read.data(), uint32_t(read.size())), 1);
    EXPECT_EQ(read, written);
    // Two blocks read back: 1024 bytes moved.
    EXPECT_EQ(Device(m_reader)->lastTransferLength, written.size());

    // The disk answers a check condition with sense data and moves nothing.
    ASSERT_EQ(NxRead10(m_reader, 7, 2, read.data(), uint32_t(read.size())), 0);
    // Block 7 plus a count of 2 reaches 9, past the 8 blocks, so the disk raises a check condition
    // with resid equal to the whole request.
    EXPECT_STREQ(Device(m_reader)->lastMessage, kDirectFail);
    EXPECT_EQ(Device(m_reader)->lastTransferLength, 0u);
}

TEST_F(SgIoTransportTest, OtherControlCodesFailWithoutReachingTheSystem) {
    // None of these codes is a pass-through request, so the port has no SG_IO form for them.
    const uint32_t codes[] = {kIoctlGetLunDrive, kIoctlDmGetPid,      kIoctlDmEraseFlash, kIoctlDmWriteFlash,
                              kIoctlDmVerifyFlash, kIoctlDmResetFlash, kIoctlDmResetRom,   kIoctlScVendorCmd};
    const OsHandle handle = Device(m_reader)->handle;
    uint8_t buffer[64] = {};
    for (uint32_t code : codes) {
        errno = 0;
        uint32_t returned = 12345;
        // DeviceControl returns 0 with errno ENOTTY and leaves the returned count as it was.
        EXPECT_EQ(port->DeviceControl(handle, code, buffer, sizeof buffer, buffer, sizeof buffer, &returned), 0)
            << std::hex << code;
        EXPECT_EQ(errno, ENOTTY);
        EXPECT_EQ(returned, 12345u);
    }
    // Neither record grew, so nothing reached the ioctl function.
    EXPECT_EQ(world.otherRequests, 0);
    EXPECT_TRUE(world.calls.empty());

    // So does the library's smart-card command, which goes by the vendor driver.
    uint32_t outLength = sizeof buffer;
    EXPECT_EQ(NxSCSendVendorCmd(m_reader, buffer, 4, buffer, &outLength), 0);
}

// --- The translation itself, on request blocks built here ---

struct TranslationRun {
    // Copies of each header as the backend handed it over, taken before the answer changes it.
    std::vector<sg_io_hdr_t> seen;
    // Builds the ioctl function for one run: it checks the request is SG_IO, records the header,
    // lets answer fill the reply and reports success. The lambda keeps this, so the run must
    // outlive the call.
    linuxports::IoctlFunction Ioctl(std::function<void(sg_io_hdr_t&)> answer) {
        return [this, answer](int, unsigned long request, void* argument) {
            EXPECT_EQ(request, static_cast<unsigned long>(SG_IO));
            auto& h = *static_cast<sg_io_hdr_t*>(argument);
            seen.push_back(h);
            answer(h);
            return 0;
        };
    }
};

// A well-formed buffered header: sense and data areas at their fixed offsets, a 60 s timeout, and
// INQUIRY with its allocation length in Cdb[4], truncated to a byte.
ScsiPassThroughHeader BufferedHeader(uint8_t direction, uint32_t length) {
    ScsiPassThroughHeader h{};
    h.Length = kPassThroughHeaderSize;
    h.CdbLength = kCdbLength;
    h.SenseInfoLength = kSenseLength;
    h.DataIn = direction;
    h.DataTransferLength = length;
    h.TimeOutValue = 60;
    h.DataBufferOffset = kBufferedDataOffset;
    h.SenseInfoOffset = kSenseOffset;
    h.Cdb[0] = kOpInquiry;
    h.Cdb[4] = static_cast<uint8_t>(length);
    return h;
}

TEST(SgIoTranslation, WritesBackStatusSenseAndTransferredLengthOnly) {
    // Filled with kUntouched so any write outside status, sense and length shows.
    alignas(ScsiPassThroughHeader) uint8_t block[kBufferedBlockSize];
    std::memset(block, kUntouched, sizeof block);
    const ScsiPassThroughHeader sent = BufferedHeader(kScsiDataIn, kInquiryLength);
    std::memcpy(block, &sent, sizeof sent);
    const std::vector<uint8_t> sense = FixedSense(0x05, 0x24, 0x00);

    TranslationRun run;
    uint32_t returned = 0;
    // The header area up to kBufferedDataOffset plus 36 data bytes.
    const uint32_t blockLength = kBufferedDataOffset + kInquiryLength;
    // The answer: check condition with 18 sense bytes and 6 data bytes moved, resid 30.
    ASSERT_EQ(linuxports::SendPassThroughBySgIo(3, false, block, blockLength, block, blockLength, &returned,
                                                run.Ioctl([&](sg_io_hdr_t& h) {
                                                    h.status = kStatusCheckCondition;
                                                    h.driver_status = kDriverSenseFlag;
                                                    std::memcpy(h.sbp, sense.data(), sense.size());
                                                    h.sb_len_wr = static_cast<uint8_t>(sense.size());
                                                    std::memset(h.dxferp, kDataPattern, 6);
                                                    h.resid = int(kInquiryLength) - 6;
                                                })),
              1);
    ScsiPassThroughHeader back;
    std::memcpy(&back, block, sizeof back);
    EXPECT_EQ(back.ScsiStatus, kStatusCheckCondition);
    // SenseInfoLength becomes sb_len_wr, 18, not the room that was offered.
    EXPECT_EQ(back.SenseInfoLength, sense.size()) << "the sense length actually written";
    EXPECT_EQ(back.DataTransferLength, 6u);
    EXPECT_EQ(std::memcmp(block + kSenseOffset, sense.data(), sense.size()), 0);
    EXPECT_EQ(block[kSenseOffset + sense.size()], kUntouched) << "nothing beyond the sense written";
    // returned counts block bytes up to the end of the moved data: kBufferedDataOffset + 6.
    EXPECT_EQ(returned, kBufferedDataOffset + 6);
    // Every field the driver does not own stays as sent.
    ScsiPassThroughHeader expected = sent;
    expected.ScsiStatus = back.ScsiStatus;
    expected.SenseInfoLength = back.SenseInfoLength;
    expected.DataTransferLength = back.DataTransferLength;
    EXPECT_EQ(std::memcmp(&back, &expected, sizeof back), 0);
}

// Input and output are separate blocks here: sense goes into the output, and the output header
// starts as a copy of the input.
TEST(SgIoTranslation, DirectFormKeepsTheBufferAddressAndSeparateOutputGetsTheBlock) {
    std::vector<uint8_t> data(kBlockBytes, 0);
    ScsiPassThroughDirectHeader h{};
    const ScsiPassThroughHeader common = BufferedHeader(kScsiDataIn, kBlockBytes);
    // Takes the shared fields from the buffered header; DataBuffer then fills the field the
    // buffered form uses as its data offset.
    std::memcpy(&h, &common, sizeof h);
    h.DataBuffer = data.data();
    alignas(ScsiPassThroughDirectHeader) uint8_t input[kDirectBlockSize] = {};
    alignas(ScsiPassThroughDirectHeader) uint8_t output[kDirectBlockSize];
    std::memset(output, kUntouched, sizeof output);
    std::memcpy(input, &h, sizeof h);

    TranslationRun run;
    uint32_t returned = 0;
    // The answer reports everything moved, resid 0, and writes no sense.
    ASSERT_EQ(linuxports::SendPassThroughBySgIo(3, true, input, sizeof input, output, sizeof output, &returned,
                                                run.Ioctl([](sg_io_hdr_t& sg) { sg.resid = 0; })),
              1);
    ASSERT_EQ(run.seen.size(), 1u);
    EXPECT_EQ(run.seen[0].dxferp, data.data());
    EXPECT_EQ(run.seen[0].sbp, output + kSenseOffset) << "sense goes to the output block";
    ScsiPassThroughDirectHeader back;
    std::memcpy(&back, output, sizeof back);
    EXPECT_EQ(back.DataBuffer, data.data());
    EXPECT_EQ(back.DataTransferLength, kBlockBytes);
    // No sense was written, so SenseInfoLength ends at 0.
    EXPECT_EQ(back.SenseInfoLength, 0);
    EXPECT_EQ(back.Length, kPassThroughHeaderSize) << "the output starts as a copy of the input";
    // The direct form's data lies outside the block, so only the header counts toward returned.
    EXPECT_EQ(returned, kPassThroughHeaderSize);
}

TEST(SgIoTranslation, TimeOutTurnsFromSecondsIntoMilliseconds) {
    // Seconds times 1000, clamped: 4294967 s gives 4294967000 ms, still under UINT_MAX; 4294968 s
    // would give 4294968000 and is clamped to UINT_MAX.
    const std::pair<uint32_t, unsigned int> cases[] = {
        {0, 0}, {1, 1000}, {60, 60000}, {4294967, 4294967000u}, {4294968, UINT_MAX}, {UINT32_MAX, UINT_MAX}};
    for (const auto& [seconds, milliseconds] : cases) {
        alignas(ScsiPassThroughHeader) uint8_t block[kBufferedBlockSize] = {};
        ScsiPassThroughHeader h = BufferedHeader(kScsiDataOut, 0);
        h.TimeOutValue = seconds;
        std::memcpy(block, &h, sizeof h);
        TranslationRun run;
        // A zero-length data-out request with no returned pointer; only the header region is
        // passed.
        ASSERT_EQ(linuxports::SendPassThroughBySgIo(3, false, block, kBufferedDataOffset, block, kBufferedDataOffset,
                                                    nullptr, run.Ioctl([](sg_io_hdr_t&) {})),
                  1);
        EXPECT_EQ(run.seen.at(0).timeout, milliseconds) << seconds << " s";
    }
}

struct MalformedCase {
    const char* name;
    // damage breaks one field or length of an otherwise valid request before it is copied into the
    // block.
    void (*damage)(ScsiPassThroughDirectHeader& h, uint32_t& inputLength, uint32_t& outputLength);
    bool direct;
};

// Each entry breaks one rule; the Beyond cases fall just one byte short of the room they need.
const MalformedCase kMalformedCases[] = {
    {"InputShorterThanHeader", [](ScsiPassThroughDirectHeader&, uint32_t& in, uint32_t&) { in = kPassThroughHeaderSize - 1; }, false},
    {"OutputShorterThanHeader", [](ScsiPassThroughDirectHeader&, uint32_t&, uint32_t& out) { out = kPassThroughHeaderSize - 1; }, false},
    {"WrongHeaderLength", [](ScsiPassThroughDirectHeader& h, uint32_t&, uint32_t&) { h.Length = 44 + 56; }, false},
    {"NoCommandBytes", [](ScsiPassThroughDirectHeader& h, uint32_t&, uint32_t&) { h.CdbLength = 0; }, false},
    {"CommandTooLong", [](ScsiPassThroughDirectHeader& h, uint32_t&, uint32_t&) { h.CdbLength = kCdbLength + 1; }, false},
    {"UnknownDirection", [](ScsiPassThroughDirectHeader& h, uint32_t&, uint32_t&) { h.DataIn = 3; }, false},
    {"UnspecifiedDirectionWithData", [](ScsiPassThroughDirectHeader& h, uint32_t&, uint32_t&) { h.DataIn = 2; }, false},
    {"SenseBeyondOutput", [](ScsiPassThroughDirectHeader& h, uint32_t&, uint32_t& out) { out = h.SenseInfoOffset + h.SenseInfoLength - 1; }, false},
    {"SenseInsideHeader", [](ScsiPassThroughDirectHeader& h, uint32_t&, uint32_t&) { h.SenseInfoOffset = 8; }, false},
    {"DataBeyondOutput", [](ScsiPassThroughDirectHeader& h, uint32_t&, uint32_t& out) { out = kBufferedDataOffset + h.DataTransferLength - 1; }, false},
    {"DataBeyondInput", [](ScsiPassThroughDirectHeader& h, uint32_t& in, uint32_t&) { h.DataIn = kScsiDataOut; in = kBufferedDataOffset + h.DataTransferLength - 1; }, false},
    // The buffered form's data offset shares the field of the direct form's buffer.
    {"DataInsideHeader", [](ScsiPassThroughDirectHeader& h, uint32_t&, uint32_t&) { h.DataBuffer = reinterpret_cast<void*>(uintptr_t(8)); }, false},
    {"DirectWithoutBuffer", [](ScsiPassThroughDirectHeader& h, uint32_t&, uint32_t&) { h.DataBuffer = nullptr; }, true},
};

// No fixture: these call the translation directly with a fake descriptor.
class SgIoMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(SgIoMalformedTest, IsRefusedWithoutBeingSent) {
    alignas(ScsiPassThroughHeader) uint8_t block[kBufferedBlockSize] = {};
    std::vector<uint8_t> data(kInquiryLength);
    ScsiPassThroughDirectHeader h{};
    const ScsiPassThroughHeader common = BufferedHeader(kScsiDataIn, kInquiryLength);
    std::memcpy(&h, &common, sizeof h);
    // Only the direct case gets a real buffer address in DataBuffer.
    if (GetParam().direct) h.DataBuffer = data.data();
    // Valid sizes before damage: the header area plus 36 data bytes, for input and output alike.
    uint32_t inputLength = kBufferedDataOffset + kInquiryLength;
    uint32_t outputLength = inputLength;
    GetParam().damage(h, inputLength, outputLength);
    std::memcpy(block, &h, sizeof h);

    TranslationRun run;
    errno = 0;
    // A refused block returns 0 and sets errno to EINVAL.
    EXPECT_EQ(linuxports::SendPassThroughBySgIo(3, GetParam().direct, block, inputLength, block, outputLength, nullptr,
                                                run.Ioctl([](sg_io_hdr_t&) {})),
              0);
    EXPECT_EQ(errno, EINVAL);
    // The ioctl function was never called.
    EXPECT_TRUE(run.seen.empty());
}

INSTANTIATE_TEST_SUITE_P(Blocks, SgIoMalformedTest, ::testing::ValuesIn(kMalformedCases),
                         [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

// A null input or output block returns 0 before any request is made.
TEST(SgIoTranslation, NullBlocksAreRefused) {
    TranslationRun run;
    alignas(ScsiPassThroughHeader) uint8_t block[kBufferedBlockSize] = {};
    EXPECT_EQ(linuxports::SendPassThroughBySgIo(3, false, nullptr, sizeof block, block, sizeof block, nullptr,
                                                run.Ioctl([](sg_io_hdr_t&) {})),
              0);
    EXPECT_EQ(linuxports::SendPassThroughBySgIo(3, false, block, sizeof block, nullptr, sizeof block, nullptr,
                                                run.Ioctl([](sg_io_hdr_t&) {})),
              0);
    EXPECT_TRUE(run.seen.empty());
}

}  // namespace
}  // namespace test
}  // namespace ordwen
