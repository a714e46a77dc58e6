// Fixture of the contract tests: a fresh emulated world per test, the library
// loaded by path with that world selected, unloaded again at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "EmuWorld.h"
#include "OrdwenApi.h"
#include "ReaderReturn.h"

#ifndef ORDWEN_LIBRARY_PATH
#error "ORDWEN_LIBRARY_PATH must name the built library"
#endif

// Device-type codes and control codes as the trace shows them.
constexpr const char* kCodeBuffered = "0x4d004";
constexpr const char* kCodeDirect = "0x4d014";
constexpr uint32_t kFlashSize = 65536;
constexpr uint32_t kFlashChunk = 4096;
constexpr uint32_t kVendorInfoStart = 0xF000;
constexpr uint32_t kStatusLength = 16;
constexpr uint32_t kInquiryLength = 36;
constexpr uint8_t kStatusScsiDownByte = 14;

class ContractTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_world = std::make_unique<CEmuWorld>();
        m_world->UseForThisProcess();
    }

    void TearDown() override {
        // Unloading runs the library's detach, which destroys what is still open.
        if (m_loader.IsLoaded()) {
            EXPECT_TRUE(m_loader.Unload()) << "the library stayed mapped after it was freed";
        }
        m_world.reset();
    }

    // ORDWEN_CONTRACT_LIBRARY runs the suite against another build of the
    // library (a release build, a candidate) instead of the one built here.
    static std::string LibraryPath() {
        const char* other = std::getenv("ORDWEN_CONTRACT_LIBRARY");
        return BuildTreePath(other != nullptr && *other != '\0' ? other : ORDWEN_LIBRARY_PATH);
    }

    // Loads the library; call after the readers of the test exist.
    void Start() {
        ASSERT_TRUE(m_loader.Load(LibraryPath()))
            << "load " << LibraryPath() << ": " << m_loader.LastError()
            << " missing: " << m_loader.MissingExports();
    }

    CEmuWorld& World() { return *m_world; }
    const OrdwenApi& Nx() const { return m_loader.Api(); }
    CLibraryLoader& Loader() { return m_loader; }

    void AddReader(const std::string& options = "") {
        ASSERT_GE(m_world->AddReader(options), 0) << "ordwen-emu add " << options << ": " << m_world->LastStderr();
    }
    void Fault(int index, const std::string& kind) {
        ASSERT_TRUE(m_world->Fault(index, kind)) << "ordwen-emu fault " << kind << ": " << m_world->LastStderr();
    }

    // The usual start of a test: one reader added with these options, the
    // library loaded, and the reader opened as m_handle.
    void OpenReader(const std::string& options = "", uint32_t type = NX_TYPE_VEL_USB_STOR) {
        ASSERT_NO_FATAL_FAILURE(AddReader(options));
        ASSERT_NO_FATAL_FAILURE(Start());
        m_handle = Open(type);
        ASSERT_NE(0u, m_handle);
    }

    NX_HANDLE Open(uint32_t type, int32_t index = 0) {
        NX_HANDLE handle = 0;
        int32_t position = index;
        const int32_t status = Nx().Nx_OpenEx(type, &position, &handle);
        return status == NX_OPEN_OK ? handle : 0;
    }

    // Opens again after a restart: the reader is away for a while, so the open
    // is repeated; attempts counts the opens made.
    NX_HANDLE Reopen(uint32_t type, int* attempts = nullptr, int maxAttempts = kReaderReturnAttempts) {
        NX_HANDLE handle = 0;
        const int used = WaitForReader([&] { return (handle = Open(type)) != 0; }, maxAttempts);
        if (attempts) *attempts = used ? used : maxAttempts;
        return handle;
    }

    // Restarts a SCSI-route reader into ROM code and reopens it there.
    NX_HANDLE EnterRomCode(NX_HANDLE handle, uint32_t type = NX_TYPE_VEL_USB_STOR) {
        uint8_t scratch[kStatusLength] = {};
        if (Nx().NxResetRom(handle, scratch, 0) != 1) return 0;
        Nx().NxClose(handle);
        return Reopen(type);
    }

    std::vector<uint8_t> Inquiry(NX_HANDLE handle) {
        std::vector<uint8_t> data(kInquiryLength, 0);
        if (Nx().NxInquiry(handle, data.data(), kInquiryLength) != 1) return {};
        return data;
    }
    std::string Revision(NX_HANDLE handle) {
        std::vector<uint8_t> data = Inquiry(handle);
        if (data.size() < kInquiryLength) return "<inquiry failed>";
        return std::string(data.begin() + 32, data.begin() + 36);
    }

    std::unique_ptr<CEmuWorld> m_world;
    CLibraryLoader m_loader;
    NX_HANDLE m_handle = 0;  // the reader OpenReader opened
};
