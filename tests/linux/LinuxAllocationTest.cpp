// No request through the Linux backend touches the heap: the translation to
// SG_IO works on the library's stack block. The answering side here allocates
// nothing either, so the count is the library's and the backend's alone.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "AllocationCounter.h"
#include "LinuxDevicePort.h"
#include "ScriptedSgWorld.h"
#include "SysfsFixture.h"
#include "frame/CLibraryFrame.h"
#include "ordwen/Ordwen.h"

namespace ordwen {
namespace test {
namespace {

TEST(LinuxBackendAllocations, RequestsMakeNoHeapAllocation) {
    CSysfsFixture tree;
    tree.BuildStandardTree();
    linuxports::LinuxDeviceCalls calls = linuxports::NativeDeviceCalls();
    calls.ioctl = &AnswerEveryDiskAsReader;
    linuxports::CLinuxDevicePort port(tree.SysRoot(), tree.DevRoot(), calls);
    ASSERT_TRUE(AttachLibraryWithPort(&port));
    int32_t index = 0;
    NX_HANDLE reader = NxOpenVelUsbDisk(&index);
    ASSERT_NE(reader, 0u);

    std::vector<uint8_t> block(kBlockBytes * 8);
    uint8_t small[36] = {};
    alloccount::Start();
    const int32_t results = NxTestUnityReady(reader) + NxInquiry(reader, small, sizeof small) +
                            NxReadStatus(reader, small, 16) + NxRead10(reader, 0, 8, block.data(), uint32_t(block.size())) +
                            NxWrite10(reader, 0, 8, block.data(), uint32_t(block.size()));
    const size_t allocations = alloccount::Stop();
    EXPECT_EQ(results, 5);
    EXPECT_EQ(allocations, 0u);

    NxClose(reader);
    DetachLibrary();
}

}  // namespace
}  // namespace test
}  // namespace ordwen
