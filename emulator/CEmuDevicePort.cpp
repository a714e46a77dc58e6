/*
 * Puts the emulated world behind the device-port interface. Each override takes the instance
 * mutex, and most also take the cross-process world lock. Refresh then reloads the state file if
 * another process changed it and rebuilds the device tree. Enumeration hands out snapshot lists
 * from the tree, and the open call turns a tree path into a numbered handle bound to a reader or
 * foreign disk. DeviceControl routes pass-through blocks and vendor controls to that target,
 * traces reader requests and saves the world through Persist when the reader's state changed.
 * Drive and mount-point queries answer from the rebuilt tree.
 */
#include "CEmuDevicePort.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CEmuWorldLock.h"
#include "ScsiPassThrough.h"

namespace ordwen {

// Factory that binds a new port to the world in the given directory.
std::unique_ptr<IDevicePort> CreateEmulatorDevicePort(const std::string& directory) {
    return std::make_unique<emu::CEmuDevicePort>(directory);
}

namespace emu {

namespace {
// Fixed-format sense layout: byte 0 is the response code, byte 2 the sense key, byte 7 the count
// of bytes after it, and bytes 12 and 13 the additional sense code and qualifier.
constexpr uint32_t kSenseResponseCode = 0x70;  // fixed format, current error
constexpr uint32_t kSenseKeyByte = 2;
constexpr uint32_t kSenseAdditionalLengthByte = 7;
constexpr uint32_t kSenseAscByte = 12;
constexpr uint32_t kSenseAscqByte = 13;
// A drive root is exactly letter, colon, backslash, so three characters.
constexpr size_t kRootPathLength = 3;  // "E:\"
}  // namespace

// Leftover temporaries are removed only while this process holds the world lock, so a save running
// in another process is left alone.
CEmuDevicePort::CEmuDevicePort(const std::string& directory) : world_(std::filesystem::u8path(directory)) {
    const CEmuWorldLock worldLock(world_.Directory());
    if (worldLock.Held()) RemoveLeftoverTemporaries(world_.Directory());
    std::string error;
    world_.Load(error);  // a damaged world shows no devices
}

// Another process may have changed the world since the last look; the first
// line of the state file tells. Callers hold the world lock from here to their
// Persist, so nobody saves in between.
void CEmuDevicePort::Refresh() {
    // A reload discards the tree, since its node and path maps describe the old world.
    if (world_.IsStale()) {
        std::string error;
        world_.Load(error);
        treeValid_ = false;
    }
    // The tree is built once per change; Persist and reloads clear treeValid_, and every other
    // call reuses it.
    if (!treeValid_) {
        tree_.Build(world_);
        treeValid_ = true;
    }
}

// Marks the tree for rebuild so the next Refresh reflects what was just saved.
void CEmuDevicePort::Persist() {
    std::string error;
    world_.Save(error);
    treeValid_ = false;
}

// The raw ClassSet pointer is the set handle; sets_ owns the set until CloseClassSet. Its list is
// a shared snapshot, so later rebuilds do not change what this enumeration sees.
DeviceSet CEmuDevicePort::OpenClassSet(const Guid& interfaceClass) {
    std::lock_guard<std::mutex> lock(mutex_);
    const CEmuWorldLock worldLock(world_.Directory());
    Refresh();
    auto set = std::make_unique<ClassSet>();
    set->items = tree_.Interfaces(interfaceClass);
    // A restarted reader stays away for a number of enumerations of its class.
    bool changed = false;
    // Only absent readers of the requested class count this enumeration; CountEnumeration reports
    // whether the reader changed, and any change is saved so other processes see the updated
    // count.
    for (auto& reader : world_.Readers())
        if (!reader->Present(world_.DriverInstalled()) && reader->PrimaryClass() == interfaceClass)
            changed = reader->CountEnumeration() || changed;
    if (changed) Persist();
    ClassSet* key = set.get();
    sets_[key] = std::move(set);
    return key;
}

InterfaceLookup CEmuDevicePort::GetInterface(DeviceSet set, uint32_t position, std::wstring& path, DevNode& node) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sets_.find(static_cast<ClassSet*>(set));
    // An unknown or closed set and a position past the end both give NoInterface; an entry whose
    // detail is unreadable gives NoDetail and leaves path and node untouched.
    if (it == sets_.end() || position >= it->second->items->size()) return InterfaceLookup::NoInterface;
    const TreeInterface& item = (*it->second->items)[position];
    if (!item.detailReadable) return InterfaceLookup::NoDetail;
    path = item.path;
    node = item.node;
    return InterfaceLookup::Found;
}

void CEmuDevicePort::CloseClassSet(DeviceSet set) {
    std::lock_guard<std::mutex> lock(mutex_);
    sets_.erase(static_cast<ClassSet*>(set));
}

bool CEmuDevicePort::GetParent(DevNode node, DevNode& parent) {
    std::lock_guard<std::mutex> lock(mutex_);
    const CEmuWorldLock worldLock(world_.Directory());
    // While the tree is valid the staleness check is skipped, so parents come from the tree the
    // enumeration was built from.
    if (!treeValid_) Refresh();
    return tree_.Parent(node, parent);
}

OsHandle CEmuDevicePort::OpenDevicePath(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    const CEmuWorldLock worldLock(world_.Directory());
    Refresh();
    const TreeInterface* found = tree_.FindPath(path);
    // Volume interfaces are listed but cannot be opened, and a reader with the unopenable fault
    // refuses too.
    if (found == nullptr || found->kind == TargetKind::Volume) return kInvalidOsHandle;
    OpenTarget target{found->kind, found->index, 0};
    if (found->kind == TargetKind::Reader) {
        CEmuReader* reader = world_.Reader(found->index);
        if (reader == nullptr || reader->Faults().unopenable) return kInvalidOsHandle;
        // The restart count is kept so DeviceControl can tell a handle opened before a restart.
        target.generation = reader->Generation();
    }
    // Handles count up from 0x100, one per successful open.
    const OsHandle handle = nextHandle_++;
    handles_[handle] = target;
    return handle;
}

bool CEmuDevicePort::CloseDeviceHandle(OsHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    // True only when the handle was open, so a second close of the same handle fails.
    return handles_.erase(handle) == 1;
}

// Returns 1 or 0 in the manner of a system BOOL; an unknown handle fails without a trace record.
int CEmuDevicePort::DeviceControl(OsHandle handle, uint32_t controlCode, void* input, uint32_t inputLength,
                                  void* output, uint32_t outputLength, uint32_t* bytesReturned) {
    std::lock_guard<std::mutex> lock(mutex_);
    const CEmuWorldLock worldLock(world_.Directory());
    auto it = handles_.find(handle);
    if (it == handles_.end()) return 0;
    const OpenTarget target = it->second;
    Refresh();
    const bool passThrough = controlCode == kIoctlScsiPassThrough || controlCode == kIoctlScsiPassThroughDirect;
    const bool direct = controlCode == kIoctlScsiPassThroughDirect;

    // Foreign disks accept only pass-through and are not traced; the record handed to PassThrough
    // is discarded.
    if (target.kind == TargetKind::ForeignDisk) {
        CEmuForeignDisk* disk = world_.Disk(target.index);
        TraceRecord unused;
        if (disk == nullptr || !passThrough) return 0;
        return PassThrough(nullptr, disk, direct, input, inputLength, output, outputLength, bytesReturned, unused) ? 1 : 0;
    }
    TraceRecord trace;
    trace.device = target.index;
    trace.controlCode = controlCode;
    trace.length = inputLength;
    if (target.kind != TargetKind::Reader) {
        // The USB device node of a reader answers no storage or vendor
        // requests; they are still the caller's requests to that reader.
        if (target.kind == TargetKind::UsbDevice && world_.Reader(target.index) != nullptr) {
            if (passThrough) {
                trace.form = direct ? "direct" : "buffered";
                PassThrough(nullptr, nullptr, direct, input, inputLength, output, outputLength, nullptr, trace);
            }
            trace.ok = false;
            trace.extra = "node=usb";
            AppendTrace(world_.TracePath(), trace);
        }
        return 0;
    }

    CEmuReader* reader = world_.Reader(target.index);
    if (reader == nullptr) return 0;
    // The serialized line before the request lets the end of the method detect any state change
    // that must be saved.
    const std::string before = reader->SerializeLine();
    bool ok = false;
    // A handle from before a restart belongs to a device that is gone.
    const bool alive = reader->Generation() == target.generation && reader->Present(world_.DriverInstalled());
    if (passThrough) {
        trace.form = direct ? "direct" : "buffered";
        // The smart-card driver has no SCSI pass-through.
        const bool speaksScsi = reader->EffectiveAttach() != Attach::SmartCard;
        // A gone or smart-card reader still has its request block parsed for the trace, then fails
        // because no target is passed.
        ok = PassThrough(alive && speaksScsi ? reader : nullptr, nullptr, direct, input, inputLength, output, outputLength,
                         bytesReturned, trace);
    } else if (alive) {
        uint32_t returned = 0;
        const auto* in = static_cast<const uint8_t*>(input);
        auto* out = static_cast<uint8_t*>(output);
        // The vendor smart-card code goes to the card handler, every other code to
        // DeviceModeControl; bytesReturned is written only on success.
        ok = controlCode == kIoctlScVendorCmd
                 ? reader->SmartCardControl(in, inputLength, out, outputLength, returned)
                 : reader->DeviceModeControl(controlCode, in, inputLength, out, outputLength, returned);
        if (ok && bytesReturned) *bytesReturned = returned;
    }
    if (!alive) trace.extra += (trace.extra.empty() ? "" : " ") + std::string("gone=1");
    // For pass-through, ok is the call's success and trace.ok is false on a check condition, so
    // the trace shows ok only when both hold.
    trace.ok = passThrough ? (ok && trace.ok) : ok;
    AppendTrace(world_.TracePath(), trace);
    // Saved when flash or medium is dirty or the reader's serialized line changed during the
    // request.
    if (reader->FlashDirty() || reader->MediumDirty() || reader->SerializeLine() != before) Persist();
    return ok ? 1 : 0;
}

// Works as the storage driver does: read the header, validate it, copy out-data to a scratch
// buffer, run the CDB on the reader or disk, then write status, sense, moved length and in-data
// back in the caller's layout. The trace gets the CDB, direction, length and LUN before the target
// check, so refused requests still show them.
bool CEmuDevicePort::PassThrough(CEmuReader* reader, CEmuForeignDisk* disk, bool direct, void* input,
                                 uint32_t inputLength, void* output, uint32_t outputLength, uint32_t* bytesReturned,
                                 TraceRecord& trace) {
    if (input == nullptr || output == nullptr || inputLength < kPassThroughHeaderSize ||
        outputLength < kPassThroughHeaderSize)
        return false;
    // Both header forms are read from the same bytes; hd is used only for its DataBuffer, and only
    // for the direct code.
    ScsiPassThroughHeader h;
    std::memcpy(&h, input, sizeof h);
    ScsiPassThroughDirectHeader hd;
    std::memcpy(&hd, input, sizeof hd);
    std::memcpy(trace.cdb.data(), h.Cdb, kCdbLength);
    trace.hasCdb = true;
    trace.direction = h.DataIn == kScsiDataIn ? "in" : (h.DataIn == kScsiDataOut ? "out" : "-");
    trace.length = h.DataTransferLength;
    trace.lun = h.Lun;
    if (reader == nullptr && disk == nullptr) return false;

    // The checks the storage driver makes before it accepts a request.
    if (h.Length != kPassThroughHeaderSize || h.CdbLength == 0 || h.CdbLength > kCdbLength) return false;
    if (h.DataIn != kScsiDataIn && h.DataIn != kScsiDataOut) return false;
    if (h.DataTransferLength > kMaxTransferBytes) return false;
    const bool dataIn = h.DataIn == kScsiDataIn;
    // Sense must fit inside the output; the sum is taken in 64 bits so a large offset cannot wrap.
    if (h.SenseInfoLength > 0 && uint64_t(h.SenseInfoOffset) + h.SenseInfoLength > outputLength) return false;
    uint8_t* callerData = nullptr;
    if (direct) {
        if (h.DataTransferLength > 0 && hd.DataBuffer == nullptr) return false;
        callerData = static_cast<uint8_t*>(hd.DataBuffer);
    } else if (h.DataTransferLength > 0) {
        // Buffered data lies inside the block: in-data must fit the output, out-data the input.
        // Example: offset 48 and length 512 need at least 560 bytes.
        const uint64_t end = uint64_t(h.DataBufferOffset) + h.DataTransferLength;
        if (end > (dataIn ? outputLength : inputLength)) return false;
    }

    // Never empty, so the command handlers always get a real buffer.
    std::vector<uint8_t> data(std::max<uint32_t>(h.DataTransferLength, 1), 0);
    if (!dataIn && h.DataTransferLength > 0) {
        const uint8_t* source = direct ? callerData : static_cast<const uint8_t*>(input) + h.DataBufferOffset;
        std::memcpy(data.data(), source, h.DataTransferLength);
    }
    uint8_t cdb[kCdbLength] = {};
    // CDB bytes past CdbLength stay zero, so handlers may read a full-length CDB.
    std::memcpy(cdb, h.Cdb, h.CdbLength);
    const ScsiOutcome outcome = reader ? reader->ExecuteCdb(cdb, h.Lun, dataIn, data.data(), h.DataTransferLength)
                                       : disk->ExecuteCdb(cdb, dataIn, data.data(), h.DataTransferLength);
    // A handler reporting more than was asked for is clamped to the requested length.
    const uint32_t moved = std::min(outcome.transferred, h.DataTransferLength);

    // The system buffer holds the input; the driver updates it in place and
    // the system copies it to the output.
    auto* out = static_cast<uint8_t*>(output);
    // With separate buffers the input block is copied over first, so untouched fields read back as
    // sent; memmove copes with overlapping buffers.
    if (output != input) std::memmove(out, input, std::min(inputLength, outputLength));
    ScsiPassThroughHeader reply = h;
    reply.ScsiStatus = outcome.checkCondition ? kScsiStatusCheckCondition : kScsiStatusGood;
    reply.DataTransferLength = moved;
    uint32_t senseWritten = 0;
    if (outcome.checkCondition && h.SenseInfoLength > 0) {
        uint8_t sense[kFixedSenseLength] = {};
        sense[0] = kSenseResponseCode;
        sense[kSenseKeyByte] = outcome.senseKey;
        // The additional length counts the bytes after byte 7.
        sense[kSenseAdditionalLengthByte] = kFixedSenseLength - (kSenseAdditionalLengthByte + 1);
        sense[kSenseAscByte] = outcome.asc;
        sense[kSenseAscqByte] = outcome.ascq;
        // Sense is cut to the caller's SenseInfoLength; the reply's SenseInfoLength reports what
        // was written, zero without a check condition.
        senseWritten = std::min<uint32_t>(h.SenseInfoLength, kFixedSenseLength);
        std::memcpy(out + h.SenseInfoOffset, sense, senseWritten);
    }
    reply.SenseInfoLength = static_cast<uint8_t>(senseWritten);
    // Only the header fields the driver owns change; DataBuffer stays as given.
    std::memcpy(out + offsetof(ScsiPassThroughHeader, ScsiStatus), &reply.ScsiStatus, sizeof reply.ScsiStatus);
    std::memcpy(out + offsetof(ScsiPassThroughHeader, SenseInfoLength), &reply.SenseInfoLength,
                sizeof reply.SenseInfoLength);
    std::memcpy(out + offsetof(ScsiPassThroughHeader, DataTransferLength), &reply.DataTransferLength,
                sizeof reply.DataTransferLength);
    uint32_t returned = kPassThroughHeaderSize;
    if (dataIn && moved > 0) {
        if (direct) std::memcpy(callerData, data.data(), moved);
        else std::memcpy(out + h.DataBufferOffset, data.data(), moved);
    }
    // Buffered in-data ends the reply at offset plus moved, e.g. offset 48 and 512 moved give 560;
    // otherwise written sense ends it, else the header alone.
    if (!direct && dataIn) returned = static_cast<uint32_t>(h.DataBufferOffset) + moved;
    else if (senseWritten) returned = h.SenseInfoOffset + senseWritten;
    if (bytesReturned) *bytesReturned = returned;

    if (outcome.checkCondition) {
        // Gives text such as status=0x02 sense=05/24/00, the three codes in hex.
        char sense[48];
        std::snprintf(sense, sizeof sense, "status=0x02 sense=%02X/%02X/%02X", outcome.senseKey, outcome.asc,
                      outcome.ascq);
        trace.extra = sense;
    }
    trace.extra += (trace.extra.empty() ? "" : " ") + std::string("xfer=") + std::to_string(moved);
    // The request completed; a check condition is the reader's answer, not a failed call.
    trace.ok = !outcome.checkCondition;
    return true;
}

uint32_t CEmuDevicePort::GetLogicalDrives() {
    std::lock_guard<std::mutex> lock(mutex_);
    const CEmuWorldLock worldLock(world_.Directory());
    Refresh();
    return tree_.LogicalDrives();
}

bool CEmuDevicePort::ParseRoot(const std::wstring& rootPath, wchar_t& letter) {
    if (rootPath.size() != kRootPathLength || rootPath[1] != L':' || rootPath[2] != L'\\') return false;
    letter = rootPath[0];
    return (letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z');
}

uint32_t CEmuDevicePort::GetDriveType(const std::wstring& rootPath) {
    std::lock_guard<std::mutex> lock(mutex_);
    const CEmuWorldLock worldLock(world_.Directory());
    Refresh();
    wchar_t letter;
    const TreeDrive* drive = ParseRoot(rootPath, letter) ? tree_.Drive(letter) : nullptr;
    // Unparsable roots and letters with no drive both report kDriveNoRootDir.
    return drive ? drive->driveType : kDriveNoRootDir;
}

bool CEmuDevicePort::GetVolumeNameForMountPoint(const std::wstring& rootPath, wchar_t* name, uint32_t capacityChars) {
    std::lock_guard<std::mutex> lock(mutex_);
    const CEmuWorldLock worldLock(world_.Directory());
    Refresh();
    wchar_t letter;
    const TreeDrive* drive = ParseRoot(rootPath, letter) ? tree_.Drive(letter) : nullptr;
    // The capacity must hold the name plus its terminator, e.g. a 49-character name needs 50.
    if (drive == nullptr || name == nullptr || drive->volumeName.size() + 1 > capacityChars) return false;
    std::copy(drive->volumeName.begin(), drive->volumeName.end(), name);
    name[drive->volumeName.size()] = L'\0';
    return true;
}

bool CEmuDevicePort::ReadMountedDevicesValue(const std::wstring& valueName, uint8_t* data, uint32_t capacityBytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    const CEmuWorldLock worldLock(world_.Directory());
    Refresh();
    std::wstring text;
    if (data == nullptr || !tree_.MountedDevice(valueName, text)) return false;
    constexpr uint32_t kUtf16Bytes = 2;
    // The value is written as little-endian UTF-16 with no terminator, so L'\\' (0x005C) becomes
    // 5C 00; capacity is in bytes, so 10 characters need 20.
    if (text.size() * kUtf16Bytes > capacityBytes) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const uint16_t unit = static_cast<uint16_t>(text[i]);
        data[i * kUtf16Bytes] = static_cast<uint8_t>(unit & 0xFF);
        data[i * kUtf16Bytes + 1] = static_cast<uint8_t>(unit >> 8);
    }
    return true;
}

}  // namespace emu
}  // namespace ordwen
