// Requests do not allocate: the library's core and its export table are linked
// into this program, whose replaced global operator new counts every heap
// allocation made while a request runs inside the library. The emulator's own
// work (state file, trace) is excluded by a port wrapper that pauses counting
// while the emulated device answers.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <functional>

#include "AllocationCounter.h"
#include "EmuWorld.h"
#include "IDevicePort.h"
#include "frame/CLibraryFrame.h"
#include "ordwen/Ordwen.h"

namespace {

constexpr std::size_t kRepetitions = 20;
constexpr uint32_t kDirectLength = 4096;

struct RequestCase {
    const char* name;
    std::function<void(NX_HANDLE, uint8_t*)> call;
};

class NoAllocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(m_world.AddReader("--route scsi"), 0) << m_world.LastStderr();
        ASSERT_GE(m_world.AddReader("--attach sc"), 0) << m_world.LastStderr();
        m_port = alloccount::WrapPaused(ordwen::CreateEmulatorDevicePort(m_world.DirString()));
        ASSERT_NE(nullptr, m_port);
        ASSERT_TRUE(ordwen::AttachLibraryWithPort(m_port.get()));
        m_attached = true;
    }
    void TearDown() override {
        if (m_attached) ordwen::DetachLibrary();
    }

    // Allocations made by the library during the calls (after one warm-up call).
    std::size_t Count(NX_HANDLE handle, const RequestCase& request) {
        request.call(handle, m_buffer.data());
        alloccount::Start();
        for (std::size_t i = 0; i < kRepetitions; ++i) request.call(handle, m_buffer.data());
        return alloccount::Stop();
    }

    CEmuWorld m_world;
    std::unique_ptr<ordwen::IDevicePort> m_port;
    bool m_attached = false;
    std::array<uint8_t, kDirectLength> m_buffer{};
};

}  // namespace

TEST_F(NoAllocationTest, RequestsThroughTheExportsAllocateNothing) {
    int32_t index = 0;
    NX_HANDLE stor = NxOpenVelUsbStor(&index);
    ASSERT_NE(0u, stor);
    index = 0;
    NX_HANDLE sc = NxOpenSCReader(&index);
    ASSERT_NE(0u, sc);

    const std::vector<RequestCase> storRequests = {
        {"TestUnitReady (buffered, no data)", [](NX_HANDLE h, uint8_t*) { NxTestUnityReady(h); }},
        {"ReadStatus (buffered in)", [](NX_HANDLE h, uint8_t* b) { NxReadStatus(h, b, 16); }},
        {"WriteMem (buffered out)", [](NX_HANDLE h, uint8_t* b) { NxWriteMem(h, 0x1000, 16, b, 16); }},
        {"Inquiry (direct in)", [](NX_HANDLE h, uint8_t* b) { NxInquiry(h, b, 128); }},
        {"Write10 (direct out)", [](NX_HANDLE h, uint8_t* b) { NxWrite10(h, 0, 8, b, kDirectLength); }},
        {"ReadPhyReg (13 requests)", [](NX_HANDLE h, uint8_t* b) { NxReadPhyReg(h, 0x21, b); }},
        {"DmGetPID (control code)", [](NX_HANDLE h, uint8_t* b) { NxDmGetPID(h, b); }},
        {"Sle4442VerifyPSC (7 requests)", [](NX_HANDLE h, uint8_t*) { NxSle4442VerifyPSC(h, 1, 2, 3); }},
    };
    for (const RequestCase& request : storRequests) {
        EXPECT_EQ(0u, Count(stor, request)) << request.name;
    }
    const std::vector<RequestCase> scRequests = {
        {"SSCSelect (command and status query)", [](NX_HANDLE h, uint8_t* b) { NxSSCSelect(h, 1, b); }},
        {"SSCSleReadData", [](NX_HANDLE h, uint8_t* b) {
             uint32_t length = 16;
             NxSSCSleReadData(h, 1, 0, 16, 0, b, &length);
         }},
    };
    for (const RequestCase& request : scRequests) {
        EXPECT_EQ(0u, Count(sc, request)) << request.name;
    }
    // The smart-card write commands may take one block for their command
    // string, since its length follows the caller's data; nothing beyond it.
    const RequestCase sscWrite{"SSCSleWriteData", [](NX_HANDLE h, uint8_t* b) { NxSSCSleWriteData(h, 1, 0, 5, b, 5); }};
    EXPECT_LE(Count(sc, sscWrite), kRepetitions) << "more than the command-string block per write";
    EXPECT_EQ(1, NxClose(stor));
    EXPECT_EQ(1, NxClose(sc));
}

// The counter itself works: an allocation inside the counting window is seen.
TEST(AllocationCounter, SeesAnAllocation) {
    // A direct call of the allocation function: an optimiser may drop a
    // new-expression whose block is never used, but not this call.
    alloccount::Start();
    void* block = ::operator new(64);
    const std::size_t counted = alloccount::Stop();
    ::operator delete(block);
    EXPECT_EQ(1u, counted);
}
