/*
 * Keeps the emulated world in one directory. Load rebuilds the readers and foreign disks from the
 * state file, plus each reader's flash image and optional medium image. Save writes the changed
 * images first and the new state file last. The state file's header serial continues from the
 * larger of the serial on disk and the one in memory, and IsStale compares the header on disk with
 * serial_. Every file goes through ReplaceFile's private temporary and rename, and
 * RemoveLeftoverTemporaries deletes only temporaries whose names match world files. AddReader and
 * AddDisk append entries whose index equals their position and hand out drive letters from E to Z.
 */
#include "CEmuWorld.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <sstream>
#include <system_error>

#include "EmuText.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace ordwen {
namespace emu {

namespace fs = std::filesystem;

namespace {
constexpr char kStateFileName[] = "emulator-state.txt";
constexpr char kTraceFileName[] = "trace.log";
constexpr char kMagic[] = "ordwen-emu-state";
constexpr char kFormatVersion[] = "1";
// Twenty digits hold the largest uint64_t, so the zero-padded serial has a fixed width.
constexpr int kSerialDigits = 20;
// The header of magic, version, "serial=" and 20 digits is 46 characters, which fits in the 63
// bytes read.
constexpr size_t kHeaderProbeBytes = 64;
constexpr char kFirstLetter = 'E';
constexpr char kLastLetter = 'Z';
// A medium record is a 4-byte little-endian LBA followed by one 512-byte block.
constexpr uint32_t kLbaBytes = 4;
// Marks the temporary files of a save: "<file>.tmp<process>-<n>".
constexpr char kTemporaryMark[] = ".tmp";

unsigned long CurrentProcessId() {
#ifdef _WIN32
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

std::string SerialText(uint64_t serial) {
    char text[kSerialDigits + 1];
    // For example, 42 becomes "00000000000000000042".
    std::snprintf(text, sizeof text, "%020llu", static_cast<unsigned long long>(serial));
    return text;
}

// "ordwen-emu-state 1 serial=NNNN..." -> serial; false when it is not a header.
bool ParseHeader(const std::string& line, uint64_t& serial) {
    // A header is exactly three tokens; any trailing token makes it invalid.
    const std::vector<std::string> t = Split(line, ' ');
    const std::string prefix = "serial=";
    return t.size() == 3 && t[0] == kMagic && t[1] == kFormatVersion && t[2].compare(0, prefix.size(), prefix) == 0 &&
           ParseUnsigned(t[2].substr(prefix.size()), serial);
}

bool ReadWholeFile(const fs::path& path, std::string& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    data = s.str();
    // Returns false only when opening or the stream itself failed; an empty file reads as empty
    // data.
    return !in.bad();
}
}  // namespace

bool ReplaceFile(const fs::path& path, const std::string& data) {
    // A name of this writer's own: writers in other processes or threads
    // never write into each other's temporary file.
    static std::atomic<unsigned> counter{0};
    fs::path temp = path;
    // For example, the third save in process 1234 writes "emulator-state.txt.tmp1234-3". The
    // counter is shared by all calls in the process.
    temp += kTemporaryMark + std::to_string(CurrentProcessId()) + "-" + std::to_string(++counter);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        // The flush makes write errors show in the stream state before the result is checked.
        out.flush();
        if (!out) {
            out.close();
            std::error_code ec;
            // A partial temporary is removed so it does not linger beside the real file.
            fs::remove(temp, ec);
            return false;
        }
    }
    // On Windows a reader outside the world lock (a test, a user's viewer)
    // may hold the file for a moment: try again briefly. The old file is
    // never removed first: whoever looks in between must find a world.
    constexpr int kAttempts = 50;
    constexpr auto kPause = std::chrono::milliseconds(2);
    std::error_code ec;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // rename replaces an existing target, so readers see either the old file or the new one.
        fs::rename(temp, path, ec);
        if (!ec) return true;
        std::this_thread::sleep_for(kPause);
    }
    // After 50 failed attempts, about 100 ms of pauses, the temporary is deleted and the old file
    // stays in place.
    fs::remove(temp, ec);
    return false;
}

namespace {
// "<world file>.tmp" (an older writer's name) or "<world file>.tmp<pid>-<n>",
// where a world file is the state file or a flash or medium image; nothing
// else in the directory is touched.
bool IsTemporaryOfAWorldFile(const std::string& name) {
    // The last ".tmp" is used, so everything before it must be a world file name.
    const size_t mark = name.rfind(kTemporaryMark);
    if (mark == std::string::npos) return false;
    const std::string base = name.substr(0, mark);
    const std::string tail = name.substr(mark + std::strlen(kTemporaryMark));
    // An empty tail is the older form; any character other than digits and hyphens means it is not
    // a save temporary.
    if (!tail.empty() && tail.find_first_not_of("0123456789-") != std::string::npos) return false;
    // Matches a prefix, at least one digit and a suffix: "flash-12.bin" matches, while
    // "flash-.bin" and "flash-a.bin" do not.
    auto numbered = [&](const std::string& prefix, const std::string& suffix) {
        return base.size() > prefix.size() + suffix.size() && base.compare(0, prefix.size(), prefix) == 0 &&
               base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0 &&
               base.substr(prefix.size(), base.size() - prefix.size() - suffix.size()).find_first_not_of(
                   "0123456789") == std::string::npos;
    };
    return base == kStateFileName || numbered("flash-", ".bin") || numbered("medium-", ".bin");
}
}  // namespace

void RemoveLeftoverTemporaries(const fs::path& directory) {
    std::error_code ec;
    std::vector<fs::path> leftovers;
    // Iteration stops at the first error, so a missing directory removes nothing.
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        if (IsTemporaryOfAWorldFile(it->path().filename().string())) leftovers.push_back(it->path());
    }
    // Removal failures are ignored; a file that stays is tried again on the next call.
    for (const fs::path& leftover : leftovers) fs::remove(leftover, ec);
}

CEmuWorld::CEmuWorld(fs::path directory) : directory_(std::move(directory)) {}

fs::path CEmuWorld::StatePath() const { return directory_ / kStateFileName; }
fs::path CEmuWorld::TracePath() const { return directory_ / kTraceFileName; }
fs::path CEmuWorld::FlashPath(int index) const { return directory_ / ("flash-" + std::to_string(index) + ".bin"); }
fs::path CEmuWorld::MediumPath(int index) const { return directory_ / ("medium-" + std::to_string(index) + ".bin"); }

CEmuReader* CEmuWorld::Reader(int index) {
    // An out-of-range index returns nullptr rather than failing.
    return index >= 0 && static_cast<size_t>(index) < readers_.size() ? readers_[index].get() : nullptr;
}

CEmuForeignDisk* CEmuWorld::Disk(int index) {
    return index >= 0 && static_cast<size_t>(index) < disks_.size() ? disks_[index].get() : nullptr;
}

uint64_t CEmuWorld::ReadSerialOnDisk() const {
    std::ifstream in(StatePath(), std::ios::binary);
    // A missing state file reads as serial 0, the same as a world that was never saved.
    if (!in) return 0;
    char probe[kHeaderProbeBytes] = {};
    // At most 63 bytes are read, and the buffer is zeroed; only the first line is kept.
    in.read(probe, sizeof probe - 1);
    std::string line(probe, static_cast<size_t>(in.gcount()));
    line = line.substr(0, line.find('\n'));
    uint64_t serial = 0;
    // A header that cannot be read counts as a change, so Load reports it.
    return ParseHeader(line, serial) ? serial : UINT64_MAX;
}

bool CEmuWorld::IsStale() const { return ReadSerialOnDisk() != serial_; }

bool CEmuWorld::Load(std::string& error) {
    // The in-memory world is reset first, so each return leaves no readers or disks from an
    // earlier load.
    readers_.clear();
    disks_.clear();
    driverInstalled_ = false;
    serial_ = 0;
    std::error_code ec;
    // With no state file and no flash-0 image, the world is empty and serial_ stays 0.
    if (!fs::exists(StatePath(), ec)) {
        // Flash images without the state file that describes them are the
        // remains of a world, not an empty one: report rather than overwrite.
        if (fs::exists(FlashPath(0), ec)) {
            error = "state file " + StatePath().string() + " is missing beside the flash images";
            serial_ = UINT64_MAX;
            return false;
        }
        return true;
    }
    std::string data;
    if (!ReadWholeFile(StatePath(), data)) {
        error = "cannot read " + StatePath().string();
        return false;
    }
    std::istringstream lines(data);
    std::string line;
    uint64_t serial = 0;
    auto damaged = [&](const std::string& why) {
        readers_.clear();
        disks_.clear();
        error = "damaged state file " + StatePath().string() + ": " + why;
        serial_ = UINT64_MAX;  // keeps IsStale() true so every use reports it again
        return false;
    };
    // The first line must be a valid header before any other line is read.
    if (!std::getline(lines, line) || !ParseHeader(line, serial)) return damaged("bad header");
    int lineNumber = 1;
    while (std::getline(lines, line)) {
        ++lineNumber;
        // Lines ending in CRLF are accepted.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::string why;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        if (line.compare(0, 7, "reader ") == 0) {
            std::unique_ptr<CEmuReader> reader;
            if (!CEmuReader::ParseLine(line, reader, why)) return damaged(where + why);
            // Readers must appear in index order 0, 1, 2 and so on, so each index equals its
            // position, which Reader(index) relies on.
            if (reader->Index() != static_cast<int>(readers_.size())) return damaged(where + "reader out of order");
            std::string flash;
            // The flash image is required and must be exactly kFlashSize, 65536 bytes.
            if (!ReadWholeFile(FlashPath(reader->Index()), flash) || flash.size() != kFlashSize)
                return damaged("flash image of reader " + std::to_string(reader->Index()) + " missing or not 65536 bytes");
            std::copy(flash.begin(), flash.end(), reader->Flash().MutableBytes());
            std::string medium;
            // The medium file is optional; without it the reader has no stored blocks.
            if (ReadWholeFile(MediumPath(reader->Index()), medium)) {
                const size_t record = kLbaBytes + kMediumBlockSize;
                // Each record is 516 bytes: a 1032-byte file holds two blocks, while a 1000-byte
                // file is rejected.
                if (medium.size() % record != 0) return damaged("medium of reader " + std::to_string(reader->Index()));
                for (size_t at = 0; at < medium.size(); at += record) {
                    uint32_t lba = 0;
                    for (uint32_t i = 0; i < kLbaBytes; ++i)
                        lba |= uint32_t(static_cast<uint8_t>(medium[at + i])) << (8 * i);
                    // A later record for the same LBA overwrites an earlier one.
                    auto& block = reader->MutableMedium()[lba];
                    std::copy(medium.begin() + at + kLbaBytes, medium.begin() + at + record, block.begin());
                }
            }
            // Freshly loaded images count as clean, so the next Save does not rewrite them.
            reader->ClearDirty();
            readers_.push_back(std::move(reader));
        } else if (line.compare(0, 5, "disk ") == 0) {
            std::unique_ptr<CEmuForeignDisk> disk;
            if (!CEmuForeignDisk::ParseLine(line, disk, why)) return damaged(where + why);
            if (disk->Index() != static_cast<int>(disks_.size())) return damaged(where + "disk out of order");
            disks_.push_back(std::move(disk));
        } else if (line == "driver-installed=1" || line == "driver-installed=0") {
            driverInstalled_ = line.back() == '1';
        } else {
            return damaged(where + "unknown line");
        }
    }
    // The serial is adopted only after every line has been accepted.
    serial_ = serial;
    return true;
}

bool CEmuWorld::Save(std::string& error) {
    std::error_code ec;
    // A failure to create the directory is ignored here; the file writes below report it.
    fs::create_directories(directory_, ec);
    for (auto& reader : readers_) {
        const int i = reader->Index();
        // The flash image is written when it changed or when its file is absent, as for a newly
        // added reader.
        if (reader->FlashDirty() || !fs::exists(FlashPath(i), ec)) {
            const std::string bytes(reinterpret_cast<const char*>(reader->Flash().Bytes()), kFlashSize);
            if (!ReplaceFile(FlashPath(i), bytes)) {
                error = "cannot write " + FlashPath(i).string();
                return false;
            }
        }
        // The medium file is written only when it changed; an untouched medium keeps its old file,
        // or has none.
        if (reader->MediumDirty()) {
            std::string bytes;
            for (const auto& block : reader->Medium()) {
                // The LBA is written little-endian, matching the way Load decodes it.
                for (uint32_t b = 0; b < kLbaBytes; ++b) bytes += static_cast<char>((block.first >> (8 * b)) & 0xFF);
                bytes.append(reinterpret_cast<const char*>(block.second.data()), kMediumBlockSize);
            }
            if (!ReplaceFile(MediumPath(i), bytes)) {
                error = "cannot write " + MediumPath(i).string();
                return false;
            }
        }
        // Flags are cleared only after both writes succeeded; an early failure leaves them set, so
        // the next Save retries.
        reader->ClearDirty();
    }
    // Continue from whatever serial is on disk so that two writers never
    // produce the same number for different contents.
    const uint64_t onDisk = ReadSerialOnDisk();
    // For example, serial 7 on disk and 5 in memory gives 8. An unreadable header falls back to
    // serial_ + 1.
    const uint64_t next = (onDisk == UINT64_MAX ? serial_ : std::max(onDisk, serial_)) + 1;
    std::string text = std::string(kMagic) + " " + kFormatVersion + " serial=" + SerialText(next) + "\n";
    text += std::string("driver-installed=") + (driverInstalled_ ? "1" : "0") + "\n";
    for (const auto& reader : readers_) text += reader->SerializeLine() + "\n";
    for (const auto& disk : disks_) text += disk->SerializeLine() + "\n";
    // The state file is written last, so the images it describes are already in place when it
    // appears.
    if (!ReplaceFile(StatePath(), text)) {
        error = "cannot write " + StatePath().string();
        return false;
    }
    serial_ = next;
    return true;
}

char CEmuWorld::NextFreeLetter() const {
    // Letters E to Z, 22 in all, are checked against every reader's letters and every disk's
    // letter. The result is 0 when all are taken.
    for (char letter = kFirstLetter; letter <= kLastLetter; ++letter) {
        bool used = false;
        for (const auto& r : readers_) used = used || r->DriveLetters().find(letter) != std::string::npos;
        for (const auto& d : disks_) used = used || d->DriveLetter() == letter;
        if (!used) return letter;
    }
    return 0;
}

CEmuReader& CEmuWorld::AddReader(Route route, Attach attach, const std::string& revision, int volumes) {
    // The new reader's index is its position in readers_, which keeps Load's order check
    // satisfied.
    readers_.push_back(std::make_unique<CEmuReader>(static_cast<int>(readers_.size()), route, attach, revision));
    CEmuReader& reader = *readers_.back();
    // Only disk-attached readers get drive letters, one per volume.
    if (attach == Attach::Disk || attach == Attach::PcieDisk)
        for (int v = 0; v < volumes; ++v) reader.AddDriveLetter(NextFreeLetter());
    return reader;
}

CEmuForeignDisk& CEmuWorld::AddDisk(bool fixed, bool vendorMarkers, bool usbParent) {
    disks_.push_back(std::make_unique<CEmuForeignDisk>(static_cast<int>(disks_.size()), fixed, vendorMarkers, usbParent));
    CEmuForeignDisk& disk = *disks_.back();
    disk.SetDriveLetter(NextFreeLetter());
    return disk;
}

}  // namespace emu
}  // namespace ordwen
