// Runs inside the test VM against a real kernel: drives the built library
// through its exports on the USB disks the VM has, and prints one line per
// check ("ok ..." or "FAIL ..."). The exit status is the number of failed
// checks, so the harness passes it back to the host.
//
//   vm_probe foreign-disk LBA      QEMU's own disk: discovery, the standard
//                                  commands through SG_IO, a pattern written at LBA
//   vm_probe reader REVISION       our reader (the emulator's USB gadget): found,
//                                  its INQUIRY revision is REVISION
//   vm_probe reader-transport      our reader: requests the transport must
//                                  refuse without hanging, then a good one
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CScsiDev.h"
#include "ordwen/Ordwen.h"

namespace {

constexpr uint32_t kBlockSize = 512;
constexpr uint32_t kInquiryLength = 36;
constexpr uint32_t kCapacityLength = 8;
constexpr uint32_t kPatternBlocks = 8;
constexpr uint32_t kRevisionOffset = 32;
constexpr uint32_t kRevisionLength = 4;
constexpr uint32_t kVendorOffset = 8;
constexpr uint32_t kStatusLength = 16;
constexpr uint32_t kCdbBytes = 16;
constexpr uint8_t kOpInquiry = 0x12;
constexpr uint8_t kOpUnknown = 0xE7;  // no command of the reader or of SPC
constexpr uint32_t kAllocationByte = 4;
constexpr uint32_t kBlockSizeField = 4;  // READ CAPACITY: last LBA, then the block size
constexpr char kQemuVendor[] = "QEMU";
constexpr uint32_t kShownIdentityLength = 24;  // vendor and product of the INQUIRY data
// The pattern written to the foreign disk; tests/vm/vm_images.py computes the same.
constexpr uint32_t kPatternLbaFactor = 131;
constexpr uint32_t kPatternIndexFactor = 7;
constexpr uint32_t kPatternBlockShift = 9;
constexpr char kDirectFailText[] = "SCSI PASS THROUGH DIRECT Fail!";
constexpr char kBufferedFailText[] = "SCSI PASS THROUGH Fail!";

class CChecks {
public:
    void Check(const std::string& what, bool good, const std::string& detail = "") {
        std::printf("%s %s%s%s\n", good ? "ok" : "FAIL", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
        std::fflush(stdout);
        if (!good) ++failures_;
    }
    int Failures() const { return failures_; }

private:
    int failures_ = 0;
};

// The handle is the address of the device object's primary face (the
// library's own definition); its diagnostics fields are read from there,
// since no export returns them.
const ordwen::CScsiDev& DeviceOf(NX_HANDLE handle) {
    return *static_cast<const ordwen::CScsiDev*>(reinterpret_cast<ordwen::IScsiOperation*>(handle));
}

std::string MessageOf(NX_HANDLE handle) {
    const char* text = DeviceOf(handle).lastMessage;
    return text ? text : "(none)";
}

uint32_t Be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

uint8_t PatternByte(uint32_t lba, uint32_t i) {
    return static_cast<uint8_t>(lba * kPatternLbaFactor + i * kPatternIndexFactor + (i >> kPatternBlockShift));
}

int ForeignDisk(uint32_t patternLba) {
    CChecks c;
    int32_t index = 0;
    NX_HANDLE disk = NxOpenUsbDisk(&index);
    c.Check("NxOpenUsbDisk finds the USB disk through sysfs", disk != 0, "index " + std::to_string(index));
    if (disk == 0) return c.Failures();
    c.Check("NxGetSameTypeDeviceCounts counts one USB disk", NxGetSameTypeDeviceCounts(disk) == 1,
            std::to_string(NxGetSameTypeDeviceCounts(disk)));
    int32_t next = index + 1;
    NX_HANDLE none = 0;
    c.Check("no second USB disk", Nx_OpenEx(NX_TYPE_USB_DISK, &next, &none) == NX_OPEN_NOT_FOUND && none == 0);

    int32_t velIndex = 0;
    NX_HANDLE vel = NxOpenVelUsbDisk(&velIndex);
    c.Check("NxOpenVelUsbDisk does not take the foreign disk for a reader", vel == 0);
    if (vel) NxClose(vel);

    c.Check("TEST UNIT READY", NxTestUnityReady(disk) == 1, MessageOf(disk));

    uint8_t inquiry[kInquiryLength] = {};
    const int32_t inq = NxInquiry(disk, inquiry, sizeof inquiry);
    c.Check("INQUIRY (buffered) names QEMU's disk",
            inq == 1 && std::memcmp(inquiry + kVendorOffset, kQemuVendor, sizeof kQemuVendor - 1) == 0 &&
                DeviceOf(disk).lastTransferLength == kInquiryLength,
            std::string(reinterpret_cast<char*>(inquiry + kVendorOffset), kShownIdentityLength) + " xfer " +
                std::to_string(DeviceOf(disk).lastTransferLength));

    uint8_t capacity[kCapacityLength] = {};
    const int32_t cap = NxReadCapacity(disk, capacity, sizeof capacity);
    const uint32_t lastLba = Be32(capacity);
    const uint32_t blockSize = Be32(capacity + kBlockSizeField);
    c.Check("READ CAPACITY", cap == 1 && blockSize == kBlockSize && lastLba > patternLba + kPatternBlocks,
            "last LBA " + std::to_string(lastLba) + ", block " + std::to_string(blockSize));

    std::vector<uint8_t> pattern(kPatternBlocks * kBlockSize);
    for (uint32_t i = 0; i < pattern.size(); ++i) pattern[i] = PatternByte(patternLba, i);
    const int32_t wrote = NxWrite10(disk, patternLba, kPatternBlocks, pattern.data(), uint32_t(pattern.size()));
    c.Check("WRITE(10) direct, 4096 bytes", wrote == 1 && DeviceOf(disk).lastTransferLength == pattern.size(),
            MessageOf(disk) + " xfer " + std::to_string(DeviceOf(disk).lastTransferLength));
    std::vector<uint8_t> back(pattern.size(), 0);
    const int32_t read = NxRead10(disk, patternLba, kPatternBlocks, back.data(), uint32_t(back.size()));
    c.Check("READ(10) direct reads the pattern back", read == 1 && back == pattern,
            "xfer " + std::to_string(DeviceOf(disk).lastTransferLength));

    // Past the end: the disk answers CHECK CONDITION with sense data.
    std::vector<uint8_t> beyond(kBlockSize, 0xA5);
    const int32_t past = NxRead10(disk, lastLba + 1, 1, beyond.data(), kBlockSize);
    c.Check("READ(10) past the end fails through sense data",
            past == 0 && MessageOf(disk) == kDirectFailText && DeviceOf(disk).lastTransferLength == 0,
            "result " + std::to_string(past) + ", '" + MessageOf(disk) + "', xfer " +
                std::to_string(DeviceOf(disk).lastTransferLength));
    NxClose(disk);
    return c.Failures();
}

NX_HANDLE OpenReader(CChecks& c) {
    int32_t index = 0;
    NX_HANDLE reader = NxOpenVelUsbDisk(&index);
    c.Check("NxOpenVelUsbDisk finds our reader", reader != 0, "index " + std::to_string(index));
    return reader;
}

int Reader(const std::string& revision) {
    CChecks c;
    NX_HANDLE reader = OpenReader(c);
    if (reader == 0) return c.Failures();
    uint8_t inquiry[kInquiryLength] = {};
    const int32_t inq = NxInquiry(reader, inquiry, sizeof inquiry);
    const std::string got(reinterpret_cast<char*>(inquiry + kRevisionOffset), kRevisionLength);
    c.Check("NxInquiry reports revision " + revision, inq == 1 && got == revision, "'" + got + "'");
    NxClose(reader);
    return c.Failures();
}

int ReaderTransport() {
    CChecks c;
    NX_HANDLE reader = OpenReader(c);
    if (reader == 0) return c.Failures();
    uint8_t cdb[kCdbBytes] = {};
    std::vector<uint8_t> data(kStatusLength * 4, 0);

    // INQUIRY sends data to the host; a request that offers data to the
    // reader instead is a phase error for the transport.
    cdb[0] = kOpInquiry;
    cdb[kAllocationByte] = kInquiryLength;
    const int32_t wrong = NxVendorCmd(reader, cdb, 0, data.data(), uint32_t(data.size()));
    c.Check("INQUIRY with a data-out phase fails", wrong == 0, MessageOf(reader));

    std::memset(cdb, 0, sizeof cdb);
    cdb[0] = kOpUnknown;
    const int32_t unknown = NxVendorCmd(reader, cdb, 1, data.data(), uint32_t(data.size()));
    c.Check("an unknown command fails with sense data", unknown == 0 && MessageOf(reader) == kBufferedFailText,
            MessageOf(reader));

    uint8_t status[kStatusLength] = {};
    c.Check("the reader still answers afterwards", NxReadStatus(reader, status, sizeof status) == 1,
            MessageOf(reader));
    uint8_t inquiry[kInquiryLength] = {};
    c.Check("and INQUIRY works", NxInquiry(reader, inquiry, sizeof inquiry) == 1, MessageOf(reader));
    NxClose(reader);
    return c.Failures();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "foreign-disk") return ForeignDisk(uint32_t(std::stoul(args[1])));
    if (args.size() == 2 && args[0] == "reader") return Reader(args[1]);
    if (args.size() == 1 && args[0] == "reader-transport") return ReaderTransport();
    std::fprintf(stderr, "usage: vm_probe foreign-disk LBA | reader REVISION | reader-transport\n");
    return 2;
}
