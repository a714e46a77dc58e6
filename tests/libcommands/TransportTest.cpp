// The pass-through transport: request blocks, form choice, what comes back
// and what is recorded.

#include <cstring>
#include <vector>

#include "AllocationCounter.h"
#include "DeviceFixture.h"

namespace ordwen::test {
namespace {

// Arbitrary command bytes padded to a full block; the tests only check that they travel unchanged.
const std::vector<uint8_t> kAnyCdb = Cdb16({0xF0, 0x0D, 0xFE, 0x3A, 0x00, 0x01});

class TransportTest : public DeviceTest {};

TEST_F(TransportTest, BufferedBlockCarriesHeaderCommandAndDataOut) {
    // A nonzero LUN shows that the header takes device.lun rather than a fixed value.
    device.lun = 5;
    std::vector<uint8_t> data(20);
    // Distinct bytes 0xA0 to 0xB3, so a shifted or truncated copy would show up in dataOut.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xA0 + i);

    ASSERT_EQ(device.PassThrough(kAnyCdb.data(), kScsiDataOut, data.data(), 20), 1);

    const Request& r = Only();
    EXPECT_EQ(r.handle, kTestHandle);
    EXPECT_EQ(r.code, kIoctlScsiPassThrough);
    // The device passes one block as both input and output, so the driver's write-back lands in
    // it.
    EXPECT_TRUE(r.inputIsOutput);
    // The buffered block is the data offset plus the data itself: 20 bytes of data out make it
    // kBufferedDataOffset + 20 long.
    EXPECT_EQ(r.inputLength, kBufferedDataOffset + 20);
    EXPECT_EQ(r.outputLength, kBufferedDataOffset + 20);
    EXPECT_EQ(r.header.Length, kPassThroughHeaderSize);
    EXPECT_EQ(r.header.ScsiStatus, 0);
    EXPECT_EQ(r.header.PathId, 0);
    EXPECT_EQ(r.header.TargetId, 0);
    EXPECT_EQ(r.header.Lun, 5);
    EXPECT_EQ(r.header.CdbLength, 16);
    EXPECT_EQ(r.header.SenseInfoLength, 32);
    EXPECT_EQ(r.header.DataIn, kScsiDataOut);
    EXPECT_EQ(r.header.DataTransferLength, 20u);
    EXPECT_EQ(r.header.TimeOutValue, 60u);
    EXPECT_EQ(r.header.DataBufferOffset, kBufferedDataOffset);
    EXPECT_EQ(r.header.SenseInfoOffset, kSenseOffset);
    EXPECT_EQ(r.Cdb(), kAnyCdb);
    EXPECT_EQ(r.dataOut, data);
    // Padding after the header and the sense area go out as zeros.
    for (uint32_t i = kPassThroughHeaderSize; i < kBufferedDataOffset; ++i) {
        EXPECT_EQ(r.input[i], 0) << "offset " << i;
    }
}

TEST_F(TransportTest, ZeroLengthCommandIsABareBufferedBlock) {
    // A command with no data still goes buffered, and its block ends exactly where data would
    // start.
    ASSERT_EQ(device.TestUnityReady(), 1);
    const Request& r = Only();
    EXPECT_EQ(r.code, kIoctlScsiPassThrough);
    EXPECT_EQ(r.inputLength, kBufferedDataOffset);
    EXPECT_EQ(r.outputLength, kBufferedDataOffset);
    EXPECT_EQ(r.header.DataTransferLength, 0u);
}

TEST_F(TransportTest, DirectBlockPointsAtTheCallersBuffer) {
    std::vector<uint8_t> data(4096, 0x5C);
    ASSERT_EQ(device.PassThroughDirect(kAnyCdb.data(), kScsiDataOut, data.data(), 4096), 1);
    const Request& r = Only();
    EXPECT_EQ(r.code, kIoctlScsiPassThroughDirect);
    EXPECT_TRUE(r.inputIsOutput);
    // The direct block keeps its fixed size whatever the length, and it records the caller's own
    // pointer instead of carrying the 4096 bytes.
    EXPECT_EQ(r.inputLength, kDirectBlockSize);
    EXPECT_EQ(r.outputLength, kDirectBlockSize);
    EXPECT_EQ(r.directBuffer, data.data());
    EXPECT_EQ(r.header.Length, kPassThroughHeaderSize);
    EXPECT_EQ(r.header.SenseInfoLength, 32);
    EXPECT_EQ(r.header.SenseInfoOffset, kSenseOffset);
    EXPECT_EQ(r.header.DataTransferLength, 4096u);
    EXPECT_EQ(r.header.TimeOutValue, 60u);
    EXPECT_EQ(r.Cdb(), kAnyCdb);
}

TEST_F(TransportTest, SendCdbGoesDirectFrom128Bytes) {
    struct Case {
        uint32_t length;
        uint32_t code;
    };
    // 128 is the switch point: lengths 0 to 127 use the buffered code, and 128 and above use the
    // direct code.
    const Case cases[] = {
        {0, kIoctlScsiPassThrough},         {1, kIoctlScsiPassThrough},
        {127, kIoctlScsiPassThrough},       {128, kIoctlScsiPassThroughDirect},
        {512, kIoctlScsiPassThroughDirect}, {65536, kIoctlScsiPassThroughDirect},
    };
    std::vector<uint8_t> buffer(65536);
    for (const Case& c : cases) {
        // Cleared for each case so that requests[0] is the call just made.
        port.requests.clear();
        EXPECT_EQ(device.SendCdb(kAnyCdb.data(), kScsiDataIn, buffer.data(), c.length), 1) << c.length;
        ASSERT_EQ(port.requests.size(), 1u) << c.length;
        EXPECT_EQ(port.requests[0].code, c.code) << c.length;
        EXPECT_EQ(port.requests[0].header.DataTransferLength, c.length);
    }
}

TEST_F(TransportTest, DataInComesBackAsTheDriverReportsIt) {
    struct Case {
        const char* name;
        Answer answer;
        int32_t result;
        uint32_t copied;  // bytes of the answer the caller sees
    };
    const std::vector<uint8_t> payload = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // copied follows the written-back length: a transferLength of 10 leaves bytes 10 to 15 at
    // 0xEE. Sense bytes turn success into 0 while the data still arrives. Any call result other
    // than 1, including 2, copies nothing and leaves lastTransferLength untouched.
    const Case cases[] = {
        {"complete", {1, 0, std::nullopt, payload}, 1, 16},
        {"short transfer", {1, 0, 10u, payload}, 1, 10},
        {"sense data", {1, 18, std::nullopt, payload}, 0, 16},
        {"short with sense", {1, 18, 4u, payload}, 0, 4},
        {"call failed", {0, 0, std::nullopt, payload}, 0, 0},
        {"call result other than 1", {2, 0, std::nullopt, payload}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port.script = {c.answer};
        // Reset before each case so that a message or length left by the previous case cannot
        // satisfy the checks.
        device.lastMessage = nullptr;
        device.lastTransferLength = 0xDEAD;
        std::vector<uint8_t> buffer(16, 0xEE);

        EXPECT_EQ(device.SendCdb(kAnyCdb.data(), kScsiDataIn, buffer.data(), 16), c.result);

        for (uint32_t i = 0; i < 16; ++i) {
            EXPECT_EQ(buffer[i], i < c.copied ? payload[i] : 0xEE) << "byte " << i;
        }
        if (c.answer.result == 1) {
            EXPECT_EQ(device.lastTransferLength, c.answer.transferLength.value_or(16));
        } else {
            EXPECT_EQ(device.lastTransferLength, 0xDEADu);
        }
        if (c.result == 0) {
            EXPECT_STREQ(device.lastMessage, "SCSI PASS THROUGH Fail!");
        } else {
            EXPECT_EQ(device.lastMessage, nullptr);
        }
    }
}

TEST_F(TransportTest, DirectFailuresNameTheDirectForm) {
    std::vector<uint8_t> buffer(256);
    // 256 bytes take the direct form. Both a failed call and a call returning sense must report
    // the direct message, and only the call that returned 1 updates lastTransferLength, here to
    // 100.
    for (const Answer& answer : {Answer{0, 0, std::nullopt, {}}, Answer{1, 18, 100u, {}}}) {
        port.script = {answer};
        device.lastTransferLength = 0xDEAD;
        EXPECT_EQ(device.SendCdb(kAnyCdb.data(), kScsiDataIn, buffer.data(), 256), 0);
        EXPECT_STREQ(device.lastMessage, "SCSI PASS THROUGH DIRECT Fail!");
        EXPECT_EQ(device.lastTransferLength, answer.result == 1 ? 100u : 0xDEADu);
    }
    // A transfer of 200 of the 256 bytes with no sense still succeeds, and the driver's count is
    // kept as it stands.
    port.script = {Answer{1, 0, 200u, {}}};
    EXPECT_EQ(device.SendCdb(kAnyCdb.data(), kScsiDataIn, buffer.data(), 256), 1);
    EXPECT_EQ(device.lastTransferLength, 200u);
}

TEST_F(TransportTest, InvalidHandleFailsEveryForm) {
    // The fake fails requests on an invalid handle, as the system does.
    port.responder = [](const Request& r) {
        Answer a;
        a.result = r.handle == kInvalidOsHandle ? 0 : 1;
        return a;
    };
    device.handle = kInvalidOsHandle;
    std::vector<uint8_t> buffer(4096);
    EXPECT_EQ(device.TestUnityReady(), 0);
    EXPECT_STREQ(device.lastMessage, "SCSI PASS THROUGH Fail!");
    // 4096 bytes put ReadFlash on the direct form, so its message differs from the TestUnityReady
    // one above.
    EXPECT_EQ(device.ReadFlash(0, 4096, buffer.data(), 4096), 0);
    EXPECT_STREQ(device.lastMessage, "SCSI PASS THROUGH DIRECT Fail!");
}

TEST_F(TransportTest, BufferedRequestRefusesWhatDoesNotFitTheBlock) {
    std::vector<uint8_t> buffer(1024, 0x11);
    // 513 bytes is one more than the buffered block takes, and a null buffer with a nonzero length
    // is refused in both forms. None of the three calls reaches the port, and the message left is
    // the one from the last refused call.
    EXPECT_EQ(device.PassThrough(kAnyCdb.data(), kScsiDataOut, buffer.data(), 513), 0);
    EXPECT_EQ(device.PassThrough(kAnyCdb.data(), kScsiDataIn, nullptr, 16), 0);
    EXPECT_EQ(device.PassThroughDirect(kAnyCdb.data(), kScsiDataIn, nullptr, 4096), 0);
    EXPECT_TRUE(port.requests.empty());
    EXPECT_STREQ(device.lastMessage, "SCSI PASS THROUGH DIRECT Fail!");

    // 512 bytes still fit and arrive whole.
    EXPECT_EQ(device.PassThrough(kAnyCdb.data(), kScsiDataOut, buffer.data(), 512), 1);
    EXPECT_EQ(Only().dataOut, std::vector<uint8_t>(512, 0x11));
}

TEST_F(TransportTest, LunFollowsSetScsiOpLunUntilSleInitResetsIt) {
    EXPECT_EQ(device.GetScsiOpLun(), 0);
    device.SetScsiOpLun(0x103);  // only the low byte is kept
    EXPECT_EQ(device.GetScsiOpLun(), 3);
    std::vector<uint8_t> buffer(256);
    // Four requests are expected: TestUnityReady, ReadFlash, the one SleInit sends, and
    // TestUnityReady again. SleInit's own request already carries LUN 0.
    device.TestUnityReady();
    device.ReadFlash(0, 256, buffer.data(), 256);
    device.SleInit();
    device.TestUnityReady();
    ASSERT_EQ(port.requests.size(), 4u);
    EXPECT_EQ(port.requests[0].header.Lun, 3);
    EXPECT_EQ(port.requests[1].header.Lun, 3);
    EXPECT_EQ(port.requests[2].header.Lun, 0);
    EXPECT_EQ(port.requests[3].header.Lun, 0);
    EXPECT_EQ(device.GetScsiOpLun(), 0);
}

// Answers every request without recording it, so it allocates nothing itself.
class QuietPort : public FakeDevicePort {
public:
    // Counts calls so the test can tell that every operation reached the port.
    int calls = 0;
    // Writes nothing into the block and keeps no record, so no vector grows inside the measured
    // section.
    int DeviceControl(OsHandle, uint32_t, void*, uint32_t, void*, uint32_t, uint32_t* bytesReturned) override {
        ++calls;
        if (bytesReturned != nullptr) *bytesReturned = 0;
        return 1;
    }
};

TEST(TransportAllocationTest, RequestsOfBothFormsAllocateNothing) {
    QuietPort port;
    CVelDev device(&port);
    device.handle = kTestHandle;
    std::vector<uint8_t> buffer(4096);
    uint8_t status[16];

    // Only the loop is measured; the port, the device and the buffers are made beforehand.
    alloccount::Start();
    for (int i = 0; i < 50; ++i) {
        device.SendCdb(kAnyCdb.data(), kScsiDataIn, buffer.data(), 16);
        device.SendCdb(kAnyCdb.data(), kScsiDataOut, buffer.data(), 4096);
        device.ReadStatus(status, sizeof status);
        device.WriteFlash(0, 4096, buffer.data(), 4096);
        device.ReadFlash(0, 4096, buffer.data(), 4096);
    }
    const std::size_t allocations = alloccount::Stop();

    // Five operations per round over 50 rounds, each issuing exactly one device control call.
    EXPECT_EQ(port.calls, 250);
    EXPECT_EQ(allocations, 0u);
}

TEST(TransportAllocationTest, CounterSeesAnAllocation) {
    // Guards the test above: the counter must notice a real allocation.
    alloccount::Start();
    // Calls operator new directly so there is an allocation the counter must see; it is freed only
    // after Stop, so the delete falls outside the measurement.
    void* probe = ::operator new(64);
    const std::size_t allocations = alloccount::Stop();
    ::operator delete(probe);
    EXPECT_GE(allocations, 1u);
}

}  // namespace
}  // namespace ordwen::test
