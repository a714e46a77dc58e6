// The device object as the exports see it: its faces, Destroy and
// GetInterface on every face, the base class's defaults, and the frame's life
// (close, detach, concurrent opens). The null-handle rule is the contract
// tests' (NullHandleTests), on the built library.
#include <thread>
#include <vector>

#include "LibraryFixture.h"
#include "StandardTree.h"
#include "frame/CLazyDevicePort.h"
#include "ordwen/Ordwen.h"

namespace ordwen {
namespace test {
namespace {

// The six faces of one object, in the order of its bases.
std::vector<IBase*> FacesOf(CScsiDev* object) {
    // Casts to each base in turn; with several bases each cast can yield a different address,
    // which the distinct-address check below relies on.
    return {static_cast<IScsiOperation*>(object), static_cast<IScsiApCmd*>(object),
            static_cast<IIoctlOperation*>(object), static_cast<IDeviceInfo*>(object),
            static_cast<ISleOperation*>(object),  static_cast<ISSCCmd*>(object)};
}

TEST_F(LibraryFixture, GetInterfaceAnswersForTheWholeObjectOnEveryFace) {
    BuildStandardTree(port);
    const NX_HANDLE handle = Open(kTypeVelUsbStor, 0);
    ASSERT_NE(handle, 0u);
    CVelDev* object = Device(handle);
    // Interface ids and the face each should yield; ids 1 and 10 both give the IScsiOperation
    // face.
    const struct {
        int8_t id;
        void* face;
    } table[] = {
        {1, static_cast<IScsiOperation*>(object)},  {10, static_cast<IScsiOperation*>(object)},
        {11, static_cast<IScsiApCmd*>(object)},     {12, static_cast<ISleOperation*>(object)},
        {20, static_cast<IIoctlOperation*>(object)}, {30, static_cast<IDeviceInfo*>(object)},
        {40, static_cast<ISSCCmd*>(object)},
    };
    int sentinel = 0;
    for (IBase* face : FacesOf(object)) {
        for (const auto& row : table) {
            void* out = nullptr;
            // Every face must give the same answer, since each lookup is for the whole object.
            face->GetInterface(row.id, &out);
            EXPECT_EQ(out, row.face) << "id " << int(row.id);
        }
        // Ids beside the known ones, plus -1 and 127 at the edges of int8_t; a miss must not write
        // the out pointer, which still holds &sentinel.
        for (int8_t unknown : {int8_t(0), int8_t(2), int8_t(13), int8_t(21), int8_t(-1), int8_t(127)}) {
            void* out = &sentinel;
            face->GetInterface(unknown, &out);
            EXPECT_EQ(out, &sentinel) << "id " << int(unknown) << " must leave the out pointer alone";
        }
        face->GetInterface(kIidScsiApCmd, nullptr);  // no out pointer: nothing to store
    }
    // The faces are distinct addresses: a cast gone wrong would collapse them.
    const auto faces = FacesOf(object);
    for (size_t i = 0; i < faces.size(); ++i)
        for (size_t j = i + 1; j < faces.size(); ++j) EXPECT_NE(faces[i], faces[j]);
}

// The parameter is an index into FacesOf, so each of the six faces gets its own Destroy run.
class DestroyOnFace : public LibraryFixture, public ::testing::WithParamInterface<int> {};

TEST_P(DestroyOnFace, EndsTheWholeObject) {
    BuildStandardTree(port);
    // A second handle on the same reader shows that Destroy ends only its own object and its own
    // OS handle.
    const NX_HANDLE kept = Open(kTypeVelUsbStor, 0);
    const NX_HANDLE handle = Open(kTypeVelUsbStor, 0);
    ASSERT_NE(handle, 0u);
    ASSERT_EQ(port.LiveHandles(), 2u);
    // Destroy through any face must free the whole object and close its one OS handle, leaving one
    // device and one live handle.
    FacesOf(Device(handle))[GetParam()]->Destroy();
    EXPECT_EQ(OpenDeviceCount(), 1u);
    EXPECT_EQ(port.LiveHandles(), 1u);
    EXPECT_EQ(NxClose(kept), 1);
}

INSTANTIATE_TEST_SUITE_P(Faces, DestroyOnFace, ::testing::Range(0, 6));

TEST_F(LibraryFixture, DestroyOfAnUnopenableDeviceClosesNothing) {
    BuildStandardTree(port);
    // The open at index 1 still returns an object, but no OS handle is opened for it, so closing
    // it must not call the port's close.
    const NX_HANDLE handle = Open(kTypeVelUsbStor, 1);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(NxClose(handle), 1);
    EXPECT_EQ(port.closeCalls, 0);
    EXPECT_EQ(OpenDeviceCount(), 0u);
}

TEST_F(LibraryFixture, SameReaderTwiceGivesTwoIndependentHandles) {
    BuildStandardTree(port);
    // Both opens start from index 0 and so name the same reader.
    int32_t index = 0;
    const NX_HANDLE first = NxOpenVelUsbStor(&index);
    const NX_HANDLE second = NxOpenVelUsbStor(&index);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);
    EXPECT_NE(Device(first)->handle, Device(second)->handle);

    // The LUN is kept per object: setting it on second leaves first at 0, and closing first leaves
    // second's LUN and its access to the reader intact.
    NxSetScsiOpLun(second, 2);
    EXPECT_EQ(NxGetScsiOpLun(first), 0) << "a fresh handle reports LUN 0";
    EXPECT_EQ(NxClose(first), 1);
    EXPECT_EQ(NxGetScsiOpLun(second), 2);
    uint8_t status[16] = {};
    EXPECT_EQ(NxReadStatus(second, status, sizeof status), 1) << "the other handle still reaches the reader";
    EXPECT_EQ(OpenDeviceCount(), 1u);
}

TEST_F(LibraryFixture, ExportsReachTheFacesOfTheirInterfaces) {
    BuildStandardTree(port);
    const NX_HANDLE handle = Open(kTypeVelUsbStor, 0);
    ASSERT_NE(handle, 0u);
    // The three operations the device class leaves to the base class.
    EXPECT_EQ(NxWritePhyReg(handle, 1, 2), 0);
    EXPECT_EQ(NxSle4442ChangePSC(handle, 1, 2, 3), 0);
    EXPECT_EQ(NxSle4428ChangePSC(handle, 1, 2, 3), 0);
    // IDeviceInfo: the count of vendor storage interfaces, no drive letter.
    EXPECT_EQ(NxGetSameTypeDeviceCounts(handle), 2);
    EXPECT_EQ(NxGetPath(handle), 0);
    // ISSCCmd: the slot status a fresh object starts with.
    uint8_t sscStatus = 0xEE;
    uint8_t sscError = 0xEE;
    NxSSCGetStatus(handle, &sscStatus, &sscError);
    EXPECT_EQ(sscStatus, 2);
    EXPECT_EQ(sscError, 0);
}

// --- base class ---

class CBareDev final : public CScsiDev {
public:
    using CScsiDev::CScsiDev;
};

// CBareDev adds nothing, so each call reaches CScsiDev's default.
TEST(BaseClass, EveryOperationFailsQuietlyWithItsDefault) {
    CFakeDevicePort port;
    CBareDev device(&port);
    uint8_t buffer[16] = {};
    uint32_t length = sizeof buffer;

    device.Destroy();  // does nothing: the object is still here
    int sentinel = 0;
    void* out = &sentinel;
    // The default GetInterface returns 0 and leaves out holding &sentinel.
    EXPECT_EQ(device.GetInterface(kIidScsiApCmd, &out), 0);
    EXPECT_EQ(out, &sentinel);

    IDeviceInfo& info = device;
    uint32_t hubNode = 7;
    uint32_t portNumber = 7;
    // Hub queries default to -2, while the other defaults are 0.
    EXPECT_EQ(info.GetHubPortCount(), -2);
    EXPECT_EQ(info.GetHubNodeAndPort(&hubNode, &portNumber), -2);
    EXPECT_EQ(info.IsHubHighSpeed(), -2);
    EXPECT_EQ(info.GetSameTypeDeviceCounts(), 0);
    EXPECT_EQ(info.GetPath(), 0);

    IScsiOperation& scsi = device;
    EXPECT_EQ(scsi.Inquiry(buffer, 16), 0);
    EXPECT_EQ(scsi.ReadStatus(buffer, 16), 0);
    // The default SetScsiOpLun stores nothing, so both the getter and the lun field stay 0.
    scsi.SetScsiOpLun(3);
    EXPECT_EQ(scsi.GetScsiOpLun(), 0);
    EXPECT_EQ(device.lun, 0);
    IScsiApCmd& ap = device;
    EXPECT_EQ(ap.WriteFlash(0, 16, buffer, 16), 0);
    IIoctlOperation& ioctl = device;
    EXPECT_EQ(ioctl.DmGetPID(buffer), 0);
    EXPECT_EQ(ioctl.SCSendVendorCmd(buffer, 4, buffer, &length), 0);
    ISleOperation& sle = device;
    EXPECT_EQ(sle.SleInit(), 0);
    ISSCCmd& ssc = device;
    EXPECT_EQ(ssc.SSCGetStatus(buffer, buffer + 1), 0);
    EXPECT_EQ(port.openCalls + port.closeCalls, 0) << "no default touches the port";
}

TEST(BaseClass, DestructionClosesOnlyAValidHandle) {
    CFakeDevicePort port;
    port.SetReader(L"dev", VendorReader());
    {
        CBareDev device(&port);
        // The handle is opened through the port so that LiveHandles and closeCalls can track it.
        device.handle = port.OpenDevicePath(L"dev");
        EXPECT_EQ(port.LiveHandles(), 1u);
    }
    EXPECT_EQ(port.LiveHandles(), 0u);
    EXPECT_EQ(port.closeCalls, 1);
    { CBareDev device(&port); }
    EXPECT_EQ(port.closeCalls, 1);
    EXPECT_EQ(port.invalidCloses, 0);
}

// --- the frame's life ---

TEST_F(LibraryFixture, LastDetachDestroysEveryDeviceObject) {
    BuildStandardTree(port);
    // Attaching again counts up, so the first DetachLibrary below only drops that count.
    ASSERT_TRUE(AttachLibraryWithPort(&port));  // a second attach of the process
    int32_t index = 0;
    ASSERT_NE(NxOpenVelUsbStor(&index), 0u);
    ASSERT_NE(NxOpenVelUsbDisk(&index), 0u);
    index = 1;
    ASSERT_NE(NxOpenVelUsbStor(&index), 0u);  // unopenable: nothing to close for it
    // Three objects but only two OS handles, since the index-1 object has none.
    ASSERT_EQ(port.LiveHandles(), 2u);

    DetachLibrary();
    EXPECT_EQ(OpenDeviceCount(), 3u) << "an earlier detach leaves the devices open";
    EXPECT_EQ(port.LiveHandles(), 2u);

    // The last detach destroys all three objects and closes both handles through the port.
    DetachLibrary();
    EXPECT_EQ(OpenDeviceCount(), 0u);
    EXPECT_EQ(port.LiveHandles(), 0u);
    index = 0;
    EXPECT_EQ(NxOpenVelUsbStor(&index), 0u) << "a detached library opens nothing";
}

TEST(Attach, RefusedWithoutAPortAndOpensFindNothing) {
    // Both attach forms return false for a null port and leave nothing attached.
    EXPECT_FALSE(AttachLibraryWithPort(nullptr));
    EXPECT_FALSE(AttachLibrary(nullptr));
    int32_t index = 0;
    uintptr_t handle = 0xDEAD;
    // With nothing attached, OpenDevice still writes 0 into the handle, overwriting 0xDEAD.
    EXPECT_EQ(OpenDevice(kTypeVelUsbStor, &index, &handle), kOpenNotFound);
    EXPECT_EQ(handle, 0u);
    DetachLibrary();  // nothing attached: nothing to undo
}

// The native backend attaches like any port and, with no reader plugged in,
// every open finds nothing and hands back no handle. A machine with a real
// reader cannot show that, so there the test steps aside instead of passing.
TEST(Attach, NativeBackendWithoutAReaderFindsNothing) {
    std::unique_ptr<IDevicePort> native = CreateNativeDevicePort();
    ASSERT_NE(native, nullptr);
    ASSERT_TRUE(AttachLibrary(std::move(native)));
    for (uint32_t code : {kTypeUsbDisk, kTypeVelUsbDisk, kTypeVelUsbStor, kTypeScReader}) {
        SCOPED_TRACE(code);
        int32_t index = 0;
        uintptr_t handle = 0xDEAD;
        const int32_t status = OpenDevice(code, &index, &handle);
        // A found reader is closed and the library detached before skipping, so no open object or
        // attachment carries over to later tests.
        if (status == kOpenOk) {
            NxClose(handle);
            DetachLibrary();
            GTEST_SKIP() << "a real reader is attached to this machine";
        }
        EXPECT_EQ(status, kOpenNotFound);
        EXPECT_EQ(handle, 0u);
    }
    DetachLibrary();
}

// The backend behind the entry point's port: made on first use, once.
int g_factoryCalls = 0;
// Builds the standard tree on a port of its own, which the lazy port then holds as its backend.
std::unique_ptr<IDevicePort> MakeStandardTreePort() {
    ++g_factoryCalls;
    auto port = std::make_unique<CFakeDevicePort>();
    BuildStandardTree(*port);
    return port;
}

// A factory that yields no backend, to show how the lazy port behaves without one.
std::unique_ptr<IDevicePort> MakeNoPort() {
    ++g_factoryCalls;
    return nullptr;
}

TEST(LazyPort, CreatesTheBackendOnFirstUseAndOnlyOnce) {
    g_factoryCalls = 0;
    // The factory runs on the first call that needs the port, not at attach.
    ASSERT_TRUE(AttachLibrary(std::make_unique<CLazyDevicePort>(&MakeStandardTreePort)));
    EXPECT_EQ(g_factoryCalls, 0) << "attaching creates no backend yet";
    int32_t index = 0;
    const NX_HANDLE first = NxOpenVelUsbDisk(&index);
    EXPECT_NE(first, 0u);
    // The open writes 1 back into index, so index is reset to 0 before the next open.
    EXPECT_EQ(index, 1);
    index = 0;
    const NX_HANDLE second = NxOpenVelUsbStor(&index);
    EXPECT_NE(second, 0u);
    uint8_t status[16] = {};
    EXPECT_EQ(NxReadStatus(second, status, sizeof status), 1);
    // Two opens and a status read share the one backend made by the first open.
    EXPECT_EQ(g_factoryCalls, 1);
    DetachLibrary();  // closes both through the backend before it goes
}

TEST(LazyPort, WithoutABackendNothingIsFound) {
    g_factoryCalls = 0;
    ASSERT_TRUE(AttachLibrary(std::make_unique<CLazyDevicePort>(&MakeNoPort)));
    for (uint32_t code : {kTypeUsbDisk, kTypeVelUsbDisk, kTypeVelUsbStor}) {
        int32_t index = 0;
        uintptr_t handle = 0;
        EXPECT_EQ(OpenDevice(code, &index, &handle), kOpenNotFound);
    }
    // A null from the factory is not retried: three opens still leave a single factory call.
    EXPECT_EQ(g_factoryCalls, 1);
    DetachLibrary();
}

TEST_F(LibraryFixture, ConcurrentOpensAndClosesKeepTheListWhole) {
    BuildStandardTree(port);
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so counting needs no lock.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < kRounds; ++round) {
                // Even threads open through NxOpenVelUsbStor at index 0 and odd threads through
                // NxOpenVelUsbDisk at index 2, so two open paths run at once.
                int32_t index = (t % 2 == 0) ? 0 : 2;
                const NX_HANDLE handle = (t % 2 == 0) ? NxOpenVelUsbStor(&index) : NxOpenVelUsbDisk(&index);
                // An open that finds nothing, or a close that does not return 1, counts as a
                // failure.
                if (handle == 0 || NxClose(handle) != 1) ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    // After every close, no object and no OS handle may remain.
    EXPECT_EQ(OpenDeviceCount(), 0u);
    EXPECT_EQ(port.LiveHandles(), 0u);
}

}  // namespace
}  // namespace test
}  // namespace ordwen
