#include "CEmuCli.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "CEmuDeviceTree.h"
#include "CEmuWorld.h"
#include "EmuText.h"

namespace ordwen {
namespace emu {

namespace fs = std::filesystem;

namespace {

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
    "\n"
    "Every request sent to a reader is appended to DIR/trace.log.\n"
    "Exit status: 0 on success, 2 on bad input (nothing is changed then).\n";

struct CliError {
    std::string message;
};

class CCliRun {
public:
    CCliRun(const std::vector<std::string>& args, std::ostream& out) : args_(args), out_(out) {}

    void Run() {
        if (args_.empty()) throw CliError{"no command given (see --help)"};
        const std::string& command = args_[0];
        if (command == "--help" || command == "-h" || command == "help") {
            out_ << kUsage;
            return;
        }
        if (command == "add") Add();
        else if (command == "add-disk") AddDisk();
        else if (command == "show") Show();
        else if (command == "dump") Dump();
        else if (command == "fault") Fault();
        else if (command == "driver") Driver();
        else throw CliError{"unknown command '" + command + "' (see --help)"};
    }

private:
    const std::string& Arg(size_t i, const char* what) const {
        if (i >= args_.size()) throw CliError{std::string("missing ") + what};
        return args_[i];
    }

    // Loads the world in DIR; mustExist refuses a directory that is not there.
    void Open(bool mustExist) {
        const std::string& dir = Arg(1, "DIR");
        if (dir.empty() || dir[0] == '-') throw CliError{"missing DIR"};
        std::error_code ec;
        if (mustExist && !fs::is_directory(fs::u8path(dir), ec)) throw CliError{"no such directory: " + dir};
        if (fs::exists(fs::u8path(dir), ec) && !fs::is_directory(fs::u8path(dir), ec))
            throw CliError{"not a directory: " + dir};
        world_ = std::make_unique<CEmuWorld>(fs::u8path(dir));
        std::string error;
        if (!world_->Load(error)) throw CliError{error + " (left untouched)"};
    }

    void Save() {
        std::string error;
        if (!world_->Save(error)) throw CliError{error};
    }

    CEmuReader& ReaderArg(size_t i) {
        uint64_t index;
        const std::string& text = Arg(i, "INDEX");
        if (!ParseUnsigned(text, index) || text.find('x') != std::string::npos) throw CliError{"bad INDEX '" + text + "'"};
        CEmuReader* reader = index < world_->Readers().size() ? world_->Reader(static_cast<int>(index)) : nullptr;
        if (reader == nullptr) throw CliError{"no reader with index " + text};
        return *reader;
    }

    static uint64_t Number(const std::string& text, uint64_t low, uint64_t high, const std::string& what) {
        uint64_t v;
        if (!ParseUnsigned(text, v) || v < low || v > high) throw CliError{"bad " + what + " '" + text + "'"};
        return v;
    }

    void Add() {
        Route route = Route::Scsi;
        Attach attach = Attach::Stor;
        std::string revision = "1.00";
        CardType card = CardType::None;
        std::string pscText;
        bool pscGiven = false;
        bool fixedVolumes = false;
        int volumes = 1;
        constexpr uint64_t kMaxVolumes = 4;
        for (size_t i = 2; i < args_.size(); ++i) {
            const std::string& flag = args_[i];
            if (flag == "--fixed") {
                fixedVolumes = true;
                continue;
            }
            const std::string& value = Arg(i + 1, ("value of " + flag).c_str());
            if (flag == "--route") {
                if (!ParseRoute(value, route)) throw CliError{"bad --route '" + value + "'"};
            } else if (flag == "--attach") {
                if (!ParseAttach(value, attach)) throw CliError{"bad --attach '" + value + "'"};
            } else if (flag == "--revision") {
                bool printable = value.size() == kRevisionLength;
                for (char c : value) printable = printable && c > ' ' && c < 0x7F;
                if (!printable) throw CliError{"--revision needs four printable characters, got '" + value + "'"};
                revision = value;
            } else if (flag == "--card") {
                if (!ParseCardType(value, card)) throw CliError{"bad --card '" + value + "'"};
            } else if (flag == "--volumes") {
                volumes = static_cast<int>(Number(value, 1, kMaxVolumes, "--volumes"));
            } else if (flag == "--psc") {
                pscText = value;
                pscGiven = true;
            } else {
                throw CliError{"unknown option '" + flag + "' for add"};
            }
            ++i;
        }
        std::vector<uint8_t> psc;
        if (pscGiven) {
            const size_t digits = card == CardType::Sle4442 ? 6 : card == CardType::Sle4428 ? 4 : 0;
            if (digits == 0) throw CliError{"--psc needs --card sle4442 or sle4428"};
            if (pscText.size() != digits || !HexDecode(pscText, psc))
                throw CliError{"--psc needs " + std::to_string(digits) + " hex digits for this card"};
        }
        Open(false);
        CEmuReader& reader = world_->AddReader(route, attach, revision, volumes);
        reader.SetFixedVolumes(fixedVolumes);
        reader.Card().Insert(card, psc);
        Save();
        out_ << reader.Index() << "\n";
    }

    void AddDisk() {
        uint64_t count = 1;
        bool fixed = false, markers = false, usbParent = true;
        constexpr uint64_t kMaxDisks = 4096;
        for (size_t i = 2; i < args_.size(); ++i) {
            const std::string& flag = args_[i];
            if (flag == "--count") count = Number(Arg(++i, "value of --count"), 1, kMaxDisks, "--count");
            else if (flag == "--fixed") fixed = true;
            else if (flag == "--vendor-markers") markers = true;
            else if (flag == "--no-usb-parent") usbParent = false;
            else throw CliError{"unknown option '" + flag + "' for add-disk"};
        }
        Open(false);
        std::string indices;
        for (uint64_t n = 0; n < count; ++n)
            indices += std::to_string(world_->AddDisk(fixed, markers, usbParent).Index()) + "\n";
        Save();
        out_ << indices;
    }

    void Show() {
        if (args_.size() > 2) throw CliError{"show takes only DIR"};
        Open(true);
        for (const auto& r : world_->Readers()) {
            std::string revision = r->Flash().Revision();
            for (char& c : revision)
                if (c <= ' ' || c >= 0x7F) c = '.';
            out_ << r->Index() << " route=" << RouteName(r->GetRoute()) << " attach=" << AttachName(r->GetAttach())
                 << " mode=" << ModeName(r->GetMode()) << " revision=" << revision << " pid=0x"
                 << HexByte(static_cast<uint8_t>(r->ProductId() >> 8)) << HexByte(static_cast<uint8_t>(r->ProductId()))
                 << " luns=" << int(kLunCount) << " card=" << CardTypeName(r->Card().Type())
                 << " faults=" << r->Faults().Describe() << " present=" << (r->Present(world_->DriverInstalled()) ? 1 : 0)
                 << " gen=" << r->Generation() << " letter=" << (r->DriveLetters().empty() ? "-" : r->DriveLetters())
                 << "\n";
        }
    }

    void Dump() {
        if (args_.size() != 4) throw CliError{"usage: dump DIR INDEX FILE"};
        Open(true);
        const CEmuReader& reader = ReaderArg(2);
        std::ofstream file(fs::u8path(args_[3]), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(reader.Flash().Bytes()), kFlashSize);
        if (!file) throw CliError{"cannot write " + args_[3]};
    }

    void Fault() {
        Open(true);
        CEmuReader& reader = ReaderArg(2);
        const std::string& kind = Arg(3, "fault KIND");
        const bool needsValue = kind == "return-after" || kind == "fail-write" || kind == "sense" || kind == "short" ||
                                kind == "pid";
        const size_t expected = needsValue ? 5 : 4;
        if (args_.size() < expected) throw CliError{"fault " + kind + " needs a VALUE"};
        if (args_.size() > expected) throw CliError{"too many arguments for fault " + kind};
        ReaderFaults& f = reader.Faults();
        constexpr uint64_t kMaxCount = 0x7FFFFFFF;
        constexpr uint64_t kMaxProductId = 0xFFFF;
        if (kind == "never-return") f.neverReturn = true;
        else if (kind == "return-after") f.returnAfter = static_cast<int>(Number(args_[4], 0, kMaxCount, "N"));
        else if (kind == "fail-write") f.failWriteIn = static_cast<uint32_t>(Number(args_[4], 1, kMaxCount, "K"));
        else if (kind == "fail-write-always") f.failWriteAlways = true;
        else if (kind == "fail-erase") f.failErase = true;
        else if (kind == "fail-reset") f.failReset = true;
        else if (kind == "sense") f.senseCount = static_cast<uint32_t>(Number(args_[4], 0, kMaxCount, "N"));
        else if (kind == "short") f.shortCount = static_cast<uint32_t>(Number(args_[4], 0, kMaxCount, "N"));
        else if (kind == "pid") {
            uint64_t pid;
            if (!ParseUnsigned(args_[4], pid, true) || pid > kMaxProductId) throw CliError{"bad HEX '" + args_[4] + "'"};
            f.productId = static_cast<int32_t>(pid);
        } else if (kind == "need-driver") f.needDriver = true;
        else if (kind == "unopenable") f.unopenable = true;
        else if (kind == "no-detail") f.noDetail = true;
        else if (kind == "clear") reader.ClearFaults();
        else throw CliError{"unknown fault '" + kind + "' (see --help)"};
        Save();
    }

    void Driver() {
        if (args_.size() != 3 || args_[2] != "install") throw CliError{"usage: driver DIR install"};
        Open(false);
        world_->SetDriverInstalled(true);
        Save();
    }

    const std::vector<std::string>& args_;
    std::ostream& out_;
    std::unique_ptr<CEmuWorld> world_;
};

}  // namespace

int RunEmuCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Failures inside the command line travel as CliError and end here as a
    // message and exit status 2; nothing is saved on that path.
    try {
        CCliRun(args, out).Run();
        return kCliOk;
    } catch (const CliError& e) {
        err << "ordwen-emu: " << e.message << "\n";
        return kCliBadInput;
    }
}

}  // namespace emu
}  // namespace ordwen
