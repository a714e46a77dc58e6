// The state-file line of a reader: every field that outlives a request, as
// space-separated key=value tokens. Flash and medium contents live in files of
// their own beside the state file.
#include <map>
#include <sstream>

#include "CEmuReader.h"
#include "EmuText.h"

namespace ordwen {
namespace emu {

namespace {
// Marks an empty field (no drive letters, an empty register or delta map) so that no token ever
// has an empty value.
constexpr char kEmpty[] = "-";
constexpr uint32_t kPcieRegisterBytes = 4;

// Boolean fields are written as "1" or "0", and ParseLine accepts nothing else for them.
std::string Flag(bool b) { return b ? "1" : "0"; }

// Each entry is written as key:value, each part as fixed-width big-endian hex, with entries joined
// by ';' in ascending key order because std::map is ordered. Keys and values are at most four
// bytes wide. Example: {0x1234 -> 0x5A} with widths 2 and 1 gives the hex of 12 34, a colon, then
// the hex of 5A.
template <typename Key, typename Value>
std::string SparseMap(const std::map<Key, Value>& m, size_t keyBytes, size_t valueBytes) {
    if (m.empty()) return kEmpty;
    std::string out;
    for (const auto& kv : m) {
        if (!out.empty()) out += ';';
        uint8_t key[4], value[4];
        // Most significant byte first: a 2-byte key 0x1234 yields key[0] = 0x12 and key[1] = 0x34.
        for (size_t i = 0; i < keyBytes; ++i) key[i] = static_cast<uint8_t>(uint32_t(kv.first) >> (8 * (keyBytes - 1 - i)));
        for (size_t i = 0; i < valueBytes; ++i)
            value[i] = static_cast<uint8_t>(uint32_t(kv.second) >> (8 * (valueBytes - 1 - i)));
        out += HexEncode(key, keyBytes) + ':' + HexEncode(value, valueBytes);
    }
    return out;
}

// Clears the map before parsing. Every entry must decode to exactly the given widths, and a
// repeated key keeps its last value. On failure the map may be left partly filled.
template <typename Key, typename Value>
bool ParseSparseMap(const std::string& text, size_t keyBytes, size_t valueBytes, std::map<Key, Value>& m) {
    m.clear();
    if (text == kEmpty) return true;
    for (const std::string& item : Split(text, ';')) {
        const std::vector<std::string> kv = Split(item, ':');
        std::vector<uint8_t> key, value;
        if (kv.size() != 2 || !HexDecode(kv[0], key) || !HexDecode(kv[1], value) || key.size() != keyBytes ||
            value.size() != valueBytes)
            return false;
        uint32_t k = 0, v = 0;
        // Rebuilds the big-endian values that SparseMap wrote, then narrows them to the map's key
        // and value types.
        for (uint8_t b : key) k = (k << 8) | b;
        for (uint8_t b : value) v = (v << 8) | b;
        m[static_cast<Key>(k)] = static_cast<Value>(v);
    }
    return true;
}

// Fails when the key is missing. A leading '-' makes the value negative, and the signed result
// must lie in [low, high]: "-1" passes only where low is -1, as for absent and pid.
bool ParseInt(const std::map<std::string, std::string>& f, const char* key, int64_t low, int64_t high, int64_t& out) {
    auto it = f.find(key);
    if (it == f.end()) return false;
    const std::string& t = it->second;
    const bool negative = !t.empty() && t[0] == '-';
    uint64_t v;
    if (!ParseUnsigned(negative ? t.substr(1) : t, v)) return false;
    const int64_t s = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    if (s < low || s > high) return false;
    out = s;
    return true;
}
}  // namespace

// Writes every persistent field under a fixed key. ParseLine looks fields up by key through a map,
// so the token order here only has to match nothing.
std::string CEmuReader::SerializeLine() const {
    std::ostringstream o;
    // absent can be kAbsentForever and is then written as -1, which the "absent" bounds in
    // ParseLine accept.
    o << "reader index=" << index_ << " route=" << RouteName(route_) << " attach=" << AttachName(attach_)
      << " mode=" << ModeName(mode_) << " gen=" << generation_ << " absent=" << absentRemaining_
      << " letter=" << (driveLetters_.empty() ? std::string(kEmpty) : driveLetters_)
      << " fixed-volumes=" << Flag(fixedVolumes_);
    o << " never-return=" << Flag(faults_.neverReturn) << " return-after=" << faults_.returnAfter
      << " fail-write=" << faults_.failWriteIn << " fail-write-always=" << Flag(faults_.failWriteAlways)
      << " fail-erase=" << Flag(faults_.failErase) << " fail-reset=" << Flag(faults_.failReset)
      << " sense=" << faults_.senseCount << " short=" << faults_.shortCount << " pid=" << faults_.productId
      << " need-driver=" << Flag(faults_.needDriver) << " unopenable=" << Flag(faults_.unopenable)
      << " no-detail=" << Flag(faults_.noDetail);
    // Memory deltas use 2-byte keys, PHY deltas 1-byte keys, and the PHY state machine's five
    // values are written as one comma-separated token.
    o << " mem=" << SparseMap(memory_.Deltas(), 2, 1) << " phy=" << SparseMap(memory_.PhyDeltas(), 1, 1)
      << " phys=" << memory_.PhyStep() << ',' << memory_.StrobeStep() << ',' << int(memory_.PhyOperation()) << ','
      << int(memory_.PhyRegisterLatched()) << ',' << int(memory_.PhyValueLatched());
    o << " card=" << card_.Serialize() << " ssc=" << smartCard_.Serialize();
    // The four device-mode frame cursors go out in the order write sequence, write offset, verify
    // sequence, verify offset, which ParseLine reads back positionally.
    o << " dm=" << int(dmWriteSeq_) << ',' << dmWriteOffset_ << ',' << int(dmVerifySeq_) << ',' << dmVerifyOffset_;
    o << " oc=" << int(overCurrent_) << " blink=" << HexEncode(blink_.data(), blink_.size())
      << " pcie=" << SparseMap(pcieRegisters_, 1, kPcieRegisterBytes) << " clk=" << SparseMap(clockRegisters_, 1, 1);
    return o.str();
}

// Builds a new reader and hands it to the caller only after every field has parsed, so on failure
// reader is left as it was and error names the first bad field.
bool CEmuReader::ParseLine(const std::string& line, std::unique_ptr<CEmuReader>& reader, std::string& error) {
    std::map<std::string, std::string> f;
    const std::vector<std::string> tokens = Split(line, ' ');
    if (tokens.empty() || tokens[0] != "reader") {
        error = "not a reader line";
        return false;
    }
    if (!ParseKeyValues(tokens, 1, f, error)) return false;
    auto fail = [&error](const std::string& what) {
        error = "bad or missing field '" + what + "'";
        return false;
    };
    int64_t index, gen, absent, returnAfter, failWrite, sense, shortCount, pid;
    Route route;
    Attach attach;
    Mode mode;
    // Counts are capped at the int32 maximum so that the later casts to int and uint32_t keep
    // their values.
    constexpr int64_t kMaxCount = 0x7FFFFFFF;
    constexpr int64_t kMaxProductId = 0xFFFF;
    if (!ParseInt(f, "index", 0, kMaxCount, index)) return fail("index");
    if (!ParseRoute(f["route"], route)) return fail("route");
    if (!ParseAttach(f["attach"], attach)) return fail("attach");
    if (!ParseMode(f["mode"], mode)) return fail("mode");
    if (!ParseInt(f, "gen", 0, kMaxCount, gen)) return fail("gen");
    if (!ParseInt(f, "absent", kAbsentForever, kMaxCount, absent)) return fail("absent");
    if (!ParseInt(f, "return-after", 0, kMaxCount, returnAfter)) return fail("return-after");
    if (!ParseInt(f, "fail-write", 0, kMaxCount, failWrite)) return fail("fail-write");
    if (!ParseInt(f, "sense", 0, kMaxCount, sense)) return fail("sense");
    if (!ParseInt(f, "short", 0, kMaxCount, shortCount)) return fail("short");
    if (!ParseInt(f, "pid", -1, kMaxProductId, pid)) return fail("pid");

    // The revision is passed as an empty string. Every other state is then overwritten from the
    // line.
    auto r = std::make_unique<CEmuReader>(static_cast<int>(index), route, attach, "");
    r->mode_ = mode;
    r->generation_ = static_cast<uint32_t>(gen);
    r->absentRemaining_ = static_cast<int>(absent);
    // A missing letter field reads as "" and leaves no drive letters. Otherwise the value must be
    // "-" or made only of the capitals A to Z.
    const std::string letter = f["letter"];
    if (letter != kEmpty) {
        for (char c : letter)
            if (c < 'A' || c > 'Z') return fail("letter");
        r->driveLetters_ = letter;
    }
    // Flags must be exactly "0" or "1". A missing flag reads as "" and fails the line.
    if (f["fixed-volumes"] != "0" && f["fixed-volumes"] != "1") return fail("fixed-volumes");
    r->fixedVolumes_ = f["fixed-volumes"] == "1";

    for (const char* key : {"never-return", "fail-write-always", "fail-erase", "fail-reset", "need-driver", "unopenable", "no-detail"})
        if (f[key] != "0" && f[key] != "1") return fail(key);
    r->faults_.neverReturn = f["never-return"] == "1";
    r->faults_.failWriteAlways = f["fail-write-always"] == "1";
    r->faults_.failErase = f["fail-erase"] == "1";
    r->faults_.failReset = f["fail-reset"] == "1";
    r->faults_.needDriver = f["need-driver"] == "1";
    r->faults_.unopenable = f["unopenable"] == "1";
    r->faults_.noDetail = f["no-detail"] == "1";
    r->faults_.returnAfter = static_cast<int>(returnAfter);
    r->faults_.failWriteIn = static_cast<uint32_t>(failWrite);
    r->faults_.senseCount = static_cast<uint32_t>(sense);
    r->faults_.shortCount = static_cast<uint32_t>(shortCount);
    r->faults_.productId = static_cast<int32_t>(pid);

    // The memory and PHY deltas are parsed into locals and handed to the memory model in one
    // Restore call, together with the five PHY values.
    std::map<uint16_t, uint8_t> mem;
    std::map<uint8_t, uint8_t> phy;
    if (!ParseSparseMap(f["mem"], 2, 1, mem)) return fail("mem");
    if (!ParseSparseMap(f["phy"], 1, 1, phy)) return fail("phy");
    const std::vector<std::string> phys = Split(f["phys"], ',');
    constexpr size_t kPhyFields = 5;
    uint64_t pv[kPhyFields];
    // Exactly five comma-separated values, each at most 0xFF, are required.
    if (phys.size() != kPhyFields) return fail("phys");
    for (size_t i = 0; i < kPhyFields; ++i)
        if (!ParseUnsigned(phys[i], pv[i]) || pv[i] > 0xFF) return fail("phys");
    r->memory_.Restore(mem, phy, static_cast<int>(pv[0]), static_cast<int>(pv[1]), static_cast<uint8_t>(pv[2]),
                       static_cast<uint8_t>(pv[3]), static_cast<uint8_t>(pv[4]));
    if (!r->card_.Deserialize(f["card"])) return fail("card");
    if (!r->smartCard_.Deserialize(f["ssc"])) return fail("ssc");
    const std::vector<std::string> dm = Split(f["dm"], ',');
    constexpr size_t kDmFields = 4;
    uint64_t dv[kDmFields];
    if (dm.size() != kDmFields) return fail("dm");
    for (size_t i = 0; i < kDmFields; ++i)
        if (!ParseUnsigned(dm[i], dv[i]) || dv[i] > kFlashSize) return fail("dm");
    r->dmWriteSeq_ = static_cast<uint8_t>(dv[0]);
    r->dmWriteOffset_ = static_cast<uint32_t>(dv[1]);
    r->dmVerifySeq_ = static_cast<uint8_t>(dv[2]);
    r->dmVerifyOffset_ = static_cast<uint32_t>(dv[3]);
    uint64_t oc;
    // The over-current byte is a plain decimal number no larger than 0xFF.
    if (!ParseUnsigned(f["oc"], oc) || oc > 0xFF) return fail("oc");
    r->overCurrent_ = static_cast<uint8_t>(oc);
    std::vector<uint8_t> blink;
    // The blink token must decode to exactly as many bytes as blink_ holds.
    if (!HexDecode(f["blink"], blink) || blink.size() != r->blink_.size()) return fail("blink");
    std::copy(blink.begin(), blink.end(), r->blink_.begin());
    // The register maps are parsed straight into the new reader; a failure here discards that
    // reader along with any partial entries.
    if (!ParseSparseMap(f["pcie"], 1, kPcieRegisterBytes, r->pcieRegisters_)) return fail("pcie");
    if (!ParseSparseMap(f["clk"], 1, 1, r->clockRegisters_)) return fail("clk");
    reader = std::move(r);
    return true;
}

}  // namespace emu
}  // namespace ordwen
