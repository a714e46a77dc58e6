/*
 * Parses the ordwen-emu command line and applies one command to an emulated world stored in a
 * directory. RunEmuCli builds a CCliRun, whose Run picks a handler from the first argument. Add,
 * AddDisk and Driver check their options before calling Open; Show, Dump and Fault call Open first
 * and then check their arguments against the loaded world. Open locks the directory, removes
 * leftover temporaries while that lock is held, and loads the world. A handler that changes the
 * world ends with Save. Any failure records one message through Fail; RunEmuCli then prints it on
 * err and returns kCliBadInput, otherwise it returns kCliOk.
 */
#include "CEmuCli.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "CEmuDeviceTree.h"
#include "CEmuWorld.h"
#include "CEmuWorldLock.h"
#include "EmuText.h"

namespace ordwen {
namespace emu {

namespace fs = std::filesystem;

namespace {

// Printed to out for --help, -h or help, which end with status 0.
constexpr char kUsage[] =
    "usage: ordwen-emu COMMAND DIR [ARGS]\n"
    "\n"
    "Emulated card readers whose state (flash, memory, mode, faults) lives in DIR.\n"
    "The reader library uses them when ORDWEN_EMULATOR=DIR is set.\n"
    "\n"
    "  add DIR [--route scsi|dm] [--attach stor|disk|pcie-disk|pcie-stor|sc]\n"
    "          [--revision RRRR] [--card none|sle4442|sle4428] [--psc HEX]\n"
    "          [--volumes N] [--fixed]\n"
    "      Adds a reader (DIR is created if missing) and prints its index.\n"
    "      --route scsi   status byte 14 bit 0 set: flash download by SCSI (default)\n"
    "      --route dm     bit clear; in ROM code the reader is a vendor USB storage\n"
    "                     device with product ID 0x0105 (0x0101 in flash code)\n"
    "      --attach stor       vendor USB storage driver (default)\n"
    "      --attach disk       USB mass-storage disk (USBSTOR) with a removable volume\n"
    "      --attach pcie-disk  disk behind the PCIe card-reader driver (PCISTOR)\n"
    "      --attach pcie-stor  vendor PCIe storage driver\n"
    "      --attach sc         vendor smart-card driver\n"
    "      --revision RRRR     four characters written at flash 0x10 (default 1.00)\n"
    "      --card TYPE         memory card in the slot (default none)\n"
    "      --psc HEX           the card's PSC: 6 hex digits (sle4442), 4 (sle4428);\n"
    "                          default all FF\n"
    "      --volumes N         volumes on a disk or pcie-disk reader, each with\n"
    "                          its own drive letter (1 to 4, default 1)\n"
    "      --fixed             its volumes are fixed drives, not removable\n"
    "  add-disk DIR [--count N] [--fixed] [--vendor-markers] [--no-usb-parent]\n"
    "      Adds N (default 1) disks of another maker and prints their indices.\n"
    "      --fixed           the volume is a fixed drive, not removable\n"
    "      --vendor-markers  INQUIRY carries the vendor marker bits and the status\n"
    "                        block can be read\n"
    "      --no-usb-parent   the disk hangs on a storage controller, not on USB\n"
    "  show DIR\n"
    "      One line per reader: INDEX route= attach= mode= revision= pid= luns=\n"
    "      card= faults= present= gen= letter= (revision: the flashed one, with\n"
    "      '.' for characters that are not printable).\n"
    "  dump DIR INDEX FILE\n"
    "      Writes the reader's whole flash (65536 bytes) to FILE.\n"
    "  fault DIR INDEX KIND [VALUE]\n"
    "      never-return        after a restart the reader never comes back\n"
    "      return-after N      after a restart it stays away for N enumerations\n"
    "                          of its class (default 1)\n"
    "      fail-write K        the K-th flash write command from now fails\n"
    "      fail-write-always   every flash write fails\n"
    "      fail-erase          every flash erase fails\n"
    "      fail-reset          every restart command fails\n"
    "      sense N             the next N pass-through requests end with sense data\n"
    "      short N             the next N data-in transfers move half the bytes\n"
    "      pid HEX             report this product ID\n"
    "      need-driver         in ROM code it appears only once the driver is installed\n"
    "      unopenable          opening its device path fails\n"
    "      no-detail           its interfaces are enumerated but their details\n"
    "                          cannot be read\n"
    "      clear               removes every fault (a reader kept away comes back)\n"
    "  driver DIR install\n"
    "      Marks the download-mode driver as installed.\n"
    "  gadget DIR INDEX\n"
    "      Linux, as root: serves reader INDEX as a real USB mass-storage device\n"
    "      on the first USB device controller (configfs, FunctionFS; dummy_hcd\n"
    "      gives a virtual one) until SIGTERM or SIGINT. Restarts leave the bus\n"
    "      and come back with the product ID of the new mode.\n"
    "\n"
    "Every request sent to a reader is appended to DIR/trace.log.\n"
    "Exit status: 0 on success, 2 on bad input (nothing is changed then).\n";

// A revision character that show can print as it stands: visible ASCII, no blank.
bool IsShownRevisionChar(char c) {
    // Accepts only the characters from '!' to '~'. For example, "1.00" passes, but a blank or a
    // control byte does not.
    constexpr char kDelete = 0x7F;
    return c > ' ' && c < kDelete;
}

// One run of the command line. Every step returns false after recording its
// message; nothing is saved once a step has failed.
class CCliRun {
public:
    // Only references to args and out are kept, so both must outlive this object.
    CCliRun(const std::vector<std::string>& args, std::ostream& out) : args_(args), out_(out) {}

    const std::string& Error() const { return error_; }

    // args_[0] is the command; every handler reads DIR from args_[1].
    bool Run() {
        if (args_.empty()) return Fail("no command given (see --help)");
        const std::string& command = args_[0];
        if (command == "--help" || command == "-h" || command == "help") {
            out_ << kUsage;
            return true;
        }
        if (command == "add") return Add();
        if (command == "add-disk") return AddDisk();
        if (command == "show") return Show();
        if (command == "dump") return Dump();
        if (command == "fault") return Fault();
        if (command == "driver") return Driver();
        return Fail("unknown command '" + command + "' (see --help)");
    }

private:
    bool Fail(const std::string& message) {
        error_ = message;
        return false;
    }

    // Gives "missing " plus what when the argument list is too short.
    bool Arg(size_t i, const std::string& what, std::string& value) {
        if (i >= args_.size()) return Fail("missing " + what);
        value = args_[i];
        return true;
    }

    // Loads the world in DIR; mustExist refuses a directory that is not there.
    bool Open(bool mustExist) {
        std::string dir;
        if (!Arg(1, "DIR", dir)) return false;
        // A DIR starting with '-' is refused. Thus "add --route dm" with no directory reports
        // "missing DIR" instead of creating a directory named --route.
        if (dir.empty() || dir[0] == '-') return Fail("missing DIR");
        std::error_code ec;
        const fs::path path = fs::u8path(dir);
        // show, dump and fault pass mustExist; add, add-disk and driver may create the directory.
        if (mustExist && !fs::is_directory(path, ec)) return Fail("no such directory: " + dir);
        if (fs::exists(path, ec) && !fs::is_directory(path, ec)) return Fail("not a directory: " + dir);
        // The world is locked from its load to the end of the command, so a
        // command running at the same time in another process can neither
        // lose this one's change nor have its own lost.
        if (!mustExist) fs::create_directories(path, ec);
        lock_ = std::make_unique<CEmuWorldLock>(path);
        // Leftover temporaries are removed only while the lock is held. The load below still runs
        // when Held() is false.
        if (lock_->Held()) RemoveLeftoverTemporaries(path);
        world_ = std::make_unique<CEmuWorld>(path);
        std::string error;
        // The load error is passed on with " (left untouched)" added.
        if (!world_->Load(error)) return Fail(error + " (left untouched)");
        return true;
    }

    bool Save() {
        std::string error;
        // A successful save returns true; otherwise Fail records the error and returns false.
        return world_->Save(error) || Fail(error);
    }

    bool ReaderArg(size_t i, CEmuReader*& reader) {
        std::string text;
        if (!Arg(i, "INDEX", text)) return false;
        uint64_t index;
        // Any text containing 'x' is refused, so an index such as 0x1 is rejected even if
        // ParseUnsigned would accept it.
        if (!ParseUnsigned(text, index) || text.find('x') != std::string::npos) return Fail("bad INDEX '" + text + "'");
        // The bounds are checked before Reader is called. An index at or past the reader count
        // gives nullptr and then "no reader with index".
        reader = index < world_->Readers().size() ? world_->Reader(static_cast<int>(index)) : nullptr;
        return reader != nullptr || Fail("no reader with index " + text);
    }

    // Both bounds are inclusive. For example, --volumes 5 with a high bound of 4 fails with "bad
    // --volumes '5'".
    bool Number(const std::string& text, uint64_t low, uint64_t high, const std::string& what, uint64_t& value) {
        if (!ParseUnsigned(text, value) || value < low || value > high) return Fail("bad " + what + " '" + text + "'");
        return true;
    }

    bool Add() {
        Route route = Route::Scsi;
        Attach attach = Attach::Stor;
        std::string revision = "1.00";
        CardType card = CardType::None;
        std::string pscText;
        bool pscGiven = false;
        bool fixedVolumes = false;
        uint64_t volumes = 1;
        constexpr uint64_t kMaxVolumes = 4;
        // Options start after the command and DIR. Every flag except --fixed takes the next
        // argument through ++i, and a flag at the end gives "missing value of" plus the flag.
        for (size_t i = 2; i < args_.size(); ++i) {
            const std::string flag = args_[i];
            if (flag == "--fixed") {
                fixedVolumes = true;
                continue;
            }
            std::string value;
            if (!Arg(++i, "value of " + flag, value)) return false;
            if (flag == "--route") {
                if (!ParseRoute(value, route)) return Fail("bad --route '" + value + "'");
            } else if (flag == "--attach") {
                if (!ParseAttach(value, attach)) return Fail("bad --attach '" + value + "'");
            } else if (flag == "--revision") {
                // The revision needs exactly kRevisionLength characters, all printable. "1.0" and
                // "1 00" are both refused.
                bool printable = value.size() == kRevisionLength;
                for (char c : value) printable = printable && IsShownRevisionChar(c);
                if (!printable) return Fail("--revision needs four printable characters, got '" + value + "'");
                revision = value;
            } else if (flag == "--card") {
                if (!ParseCardType(value, card)) return Fail("bad --card '" + value + "'");
            } else if (flag == "--volumes") {
                if (!Number(value, 1, kMaxVolumes, "--volumes", volumes)) return false;
            } else if (flag == "--psc") {
                // The PSC is only stored here. It is checked after the loop because its length
                // depends on --card, which may come later on the line.
                pscText = value;
                pscGiven = true;
            } else {
                return Fail("unknown option '" + flag + "' for add");
            }
        }
        std::vector<uint8_t> psc;
        if (pscGiven) {
            // sle4442 needs 6 hex digits and sle4428 needs 4; any other card gives 0, which
            // refuses --psc.
            const size_t digits = card == CardType::Sle4442 ? 6 : card == CardType::Sle4428 ? 4 : 0;
            if (digits == 0) return Fail("--psc needs --card sle4442 or sle4428");
            if (pscText.size() != digits || !HexDecode(pscText, psc))
                return Fail("--psc needs " + std::to_string(digits) + " hex digits for this card");
        }
        // The world is opened only after every option has been checked, so bad options fail before
        // the directory is created or locked.
        if (!Open(false)) return false;
        CEmuReader& reader = world_->AddReader(route, attach, revision, static_cast<int>(volumes));
        reader.SetFixedVolumes(fixedVolumes);
        // With no --psc given, psc stays empty when it is passed to Insert.
        reader.Card().Insert(card, psc);
        if (!Save()) return false;
        // The new index is printed only after the save has succeeded.
        out_ << reader.Index() << "\n";
        return true;
    }

    bool AddDisk() {
        uint64_t count = 1;
        bool fixed = false, markers = false, usbParent = true;
        // Caps --count at 4096 disks per command.
        constexpr uint64_t kMaxDisks = 4096;
        for (size_t i = 2; i < args_.size(); ++i) {
            const std::string& flag = args_[i];
            if (flag == "--count") {
                std::string value;
                if (!Arg(++i, "value of --count", value) || !Number(value, 1, kMaxDisks, "--count", count)) return false;
            } else if (flag == "--fixed") {
                fixed = true;
            } else if (flag == "--vendor-markers") {
                markers = true;
            } else if (flag == "--no-usb-parent") {
                usbParent = false;
            } else {
                return Fail("unknown option '" + flag + "' for add-disk");
            }
        }
        if (!Open(false)) return false;
        // Indices are gathered first and printed only after Save, so a failed save prints none of
        // them.
        std::string indices;
        for (uint64_t n = 0; n < count; ++n)
            indices += std::to_string(world_->AddDisk(fixed, markers, usbParent).Index()) + "\n";
        if (!Save()) return false;
        out_ << indices;
        return true;
    }

    bool Show() {
        // Show takes DIR and nothing more; any extra argument is refused.
        if (args_.size() > 2) return Fail("show takes only DIR");
        if (!Open(true)) return false;
        for (const auto& r : world_->Readers()) {
            std::string revision = r->Flash().Revision();
            // Characters that fail IsShownRevisionChar are shown as '.', which keeps each reader
            // on one line.
            for (char& c : revision)
                if (!IsShownRevisionChar(c)) c = '.';
            out_ << r->Index() << " route=" << RouteName(r->GetRoute()) << " attach=" << AttachName(r->GetAttach())
                 << " mode=" << ModeName(r->GetMode()) << " revision=" << revision
                 << " pid=0x" << HexWord(r->ProductId()) << " luns=" << int(kLunCount)
                 << " card=" << CardTypeName(r->Card().Type())
                 << " faults=" << r->Faults().Describe() << " present=" << (r->Present(world_->DriverInstalled()) ? 1 : 0)
                 << " gen=" << r->Generation() << " letter=" << (r->DriveLetters().empty() ? "-" : r->DriveLetters())
                 << "\n";
        }
        return true;
    }

    bool Dump() {
        // Needs exactly the command, DIR, INDEX and FILE. Dump never calls Save, so the world is
        // only read.
        if (args_.size() != 4) return Fail("usage: dump DIR INDEX FILE");
        CEmuReader* reader = nullptr;
        if (!Open(true) || !ReaderArg(2, reader)) return false;
        std::ofstream file(fs::u8path(args_[3]), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(reader->Flash().Bytes()), kFlashSize);
        // The stream's state after the write tells whether FILE was written.
        return static_cast<bool>(file) || Fail("cannot write " + args_[3]);
    }

    bool Fault() {
        CEmuReader* reader = nullptr;
        std::string kind;
        // The world is loaded before KIND is checked, so INDEX is validated against the readers
        // that exist.
        if (!Open(true) || !ReaderArg(2, reader) || !Arg(3, "fault KIND", kind)) return false;
        const bool needsValue = kind == "return-after" || kind == "fail-write" || kind == "sense" || kind == "short" ||
                                kind == "pid";
        // Five arguments when the kind takes a value, as in "fault DIR 0 sense 3", and four
        // otherwise. Both fewer and more are refused.
        const size_t expected = needsValue ? 5 : 4;
        if (args_.size() < expected) return Fail("fault " + kind + " needs a VALUE");
        if (args_.size() > expected) return Fail("too many arguments for fault " + kind);
        ReaderFaults& f = reader->Faults();
        // Keeps counts within the int range, because returnAfter is stored as an int.
        constexpr uint64_t kMaxCount = 0x7FFFFFFF;
        constexpr uint64_t kMaxProductId = 0xFFFF;
        uint64_t n = 0;
        if (kind == "never-return") {
            f.neverReturn = true;
        } else if (kind == "return-after") {
            // return-after accepts 0, while fail-write below starts at 1 because K counts writes
            // from the next one.
            if (!Number(args_[4], 0, kMaxCount, "N", n)) return false;
            f.returnAfter = static_cast<int>(n);
        } else if (kind == "fail-write") {
            if (!Number(args_[4], 1, kMaxCount, "K", n)) return false;
            f.failWriteIn = static_cast<uint32_t>(n);
        } else if (kind == "fail-write-always") {
            f.failWriteAlways = true;
        } else if (kind == "fail-erase") {
            f.failErase = true;
        } else if (kind == "fail-reset") {
            f.failReset = true;
        } else if (kind == "sense" || kind == "short") {
            if (!Number(args_[4], 0, kMaxCount, "N", n)) return false;
            (kind == "sense" ? f.senseCount : f.shortCount) = static_cast<uint32_t>(n);
        } else if (kind == "pid") {
            // Values above 0xFFFF are refused because a product ID must fit in 16 bits.
            if (!ParseUnsigned(args_[4], n, true) || n > kMaxProductId) return Fail("bad HEX '" + args_[4] + "'");
            f.productId = static_cast<int32_t>(n);
        } else if (kind == "need-driver") {
            f.needDriver = true;
        } else if (kind == "unopenable") {
            f.unopenable = true;
        } else if (kind == "no-detail") {
            f.noDetail = true;
        } else if (kind == "clear") {
            reader->ClearFaults();
        } else {
            return Fail("unknown fault '" + kind + "' (see --help)");
        }
        // Every fault kind that is accepted, clear included, is saved to the world.
        return Save();
    }

    bool Driver() {
        // Only the exact form "driver DIR install" is accepted.
        if (args_.size() != 3 || args_[2] != "install") return Fail("usage: driver DIR install");
        if (!Open(false)) return false;
        world_->SetDriverInstalled(true);
        return Save();
    }

    const std::vector<std::string>& args_;
    std::ostream& out_;
    // lock_ is declared before world_, so world_ is destroyed first and the lock is held until
    // this run object goes away.
    std::unique_ptr<CEmuWorldLock> lock_;
    std::unique_ptr<CEmuWorld> world_;
    std::string error_;
};

}  // namespace

// Returns kCliOk on success. On failure it writes "ordwen-emu: " and the recorded message to err
// and returns kCliBadInput.
int RunEmuCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CCliRun run(args, out);
    if (run.Run()) return kCliOk;
    err << "ordwen-emu: " << run.Error() << "\n";
    return kCliBadInput;
}

}  // namespace emu
}  // namespace ordwen
