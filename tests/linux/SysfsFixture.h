// A sysfs tree and a /dev folder in a temporary directory, laid out as the
// kernel lays them out: device directories under sys/devices with their
// uevent and attribute files, relative symlinks from class/block and
// bus/usb/devices, subsystem and driver links, glue directories without a
// uevent, and a regular file in dev/ for every node.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "TempDir.h"

namespace ordwen {
namespace test {

class CSysfsFixture {
public:
    CSysfsFixture() {
        for (const char* dir : {"sys/devices", "sys/class/block", "sys/bus/usb/devices", "sys/bus/usb/drivers/usb",
                                "sys/bus/scsi/devices", "sys/bus/scsi/drivers/sd", "sys/bus/scsi/drivers/sr",
                                "sys/bus/pci/devices", "sys/class/scsi_host", "dev"}) {
            std::filesystem::create_directories(m_temp.Path() / dir);
        }
    }

    std::string SysRoot() const { return (m_temp.Path() / "sys").string(); }
    std::string DevRoot() const { return (m_temp.Path() / "dev").string(); }
    std::filesystem::path Sys(const std::string& relative) const { return m_temp.Path() / "sys" / relative; }
    std::string DevNode(const std::string& name) const { return (m_temp.Path() / "dev" / name).string(); }
    // The device directory as the port reports it: every symlink resolved.
    std::string DeviceDirectory(const std::string& devicesRelative) const {
        return std::filesystem::canonical(Sys("devices/" + devicesRelative)).string();
    }

    // A relative symlink at sys/<link> pointing to sys/<target>, as sysfs has them.
    void Link(const std::string& link, const std::string& target) const {
        const std::filesystem::path from = Sys(link);
        std::filesystem::create_directories(from.parent_path());
        std::filesystem::create_directory_symlink(std::filesystem::relative(Sys(target), from.parent_path()), from);
    }

    void Write(const std::filesystem::path& file, const std::string& text) const {
        std::filesystem::create_directories(file.parent_path());
        WriteFileText(file, text);
    }

    // A device directory under sys/devices with its uevent, attributes and
    // subsystem link (subsystem is a path below sys/, such as "bus/usb").
    void Device(const std::string& path, const std::string& subsystem, const std::string& uevent,
                const std::map<std::string, std::string>& attributes = {}) const {
        const std::filesystem::path dir = Sys("devices/" + path);
        std::filesystem::create_directories(dir);
        Write(dir / "uevent", uevent);
        for (const auto& [name, value] : attributes) Write(dir / name, value + "\n");
        if (!subsystem.empty()) Link("devices/" + path + "/subsystem", subsystem);
    }

    void DevFile(const std::string& devName) const { Write(m_temp.Path() / "dev" / devName, ""); }

    // A USB device: bus/usb/devices entry, idVendor/idProduct, /dev/bus/usb node.
    void UsbDevice(const std::string& path, const std::string& busName, int bus, int address, const char* vid,
                   const char* pid) const {
        char devName[32];
        std::snprintf(devName, sizeof devName, "bus/usb/%03d/%03d", bus, address);
        Device(path, "bus/usb",
               "MAJOR=189\nMINOR=" + std::to_string((bus - 1) * 128 + address - 1) + "\nDEVNAME=" + devName +
                   "\nDEVTYPE=usb_device\nDRIVER=usb\nPRODUCT=" + TrimZeros(vid) + "/" + TrimZeros(pid) +
                   "/100\nTYPE=0/0/0\nBUSNUM=" + Three(bus) + "\nDEVNUM=" + Three(address) + "\n",
               {{"idVendor", vid}, {"idProduct", pid}, {"busnum", std::to_string(bus)},
                {"devnum", std::to_string(address)}, {"removable", "removable"}});
        Link("devices/" + path + "/driver", "bus/usb/drivers/usb");
        Link("bus/usb/devices/" + busName, "devices/" + path);
        DevFile(devName);
    }

    void UsbInterface(const std::string& path, const std::string& busName, const char* driver) const {
        Device(path, "bus/usb",
               std::string("DEVTYPE=usb_interface\nDRIVER=") + driver + "\nINTERFACE=8/6/80\nMODALIAS=usb:v\n",
               {{"bInterfaceClass", "08"}, {"bInterfaceSubClass", "06"}, {"bInterfaceProtocol", "50"}});
        Link("bus/usb/devices/" + busName, "devices/" + path);
    }

    // A SCSI host, target, logical unit and its block device, below parent:
    // parent/hostH/targetH:0:0/H:0:0:0/block/<name>, with the scsi_host class
    // glue, the logical unit's type and driver, and the disk's class/block
    // link, removable flag and /dev node.
    void ScsiUnit(const std::string& parent, int host, int peripheralType, const std::string& name,
                  bool removable) const {
        const std::string h = std::to_string(host);
        const std::string hostPath = parent + "/host" + h;
        Device(hostPath, "bus/scsi", "DEVTYPE=scsi_host\n");
        Device(hostPath + "/scsi_host/host" + h, "class/scsi_host", "");
        const std::string target = hostPath + "/target" + h + ":0:0";
        Device(target, "bus/scsi", "DEVTYPE=scsi_target\n");
        const std::string unitName = h + ":0:0:0";
        const std::string unit = target + "/" + unitName;
        const bool cdrom = peripheralType == kCdromType;
        Device(unit, "bus/scsi",
               std::string("DEVTYPE=scsi_device\nDRIVER=") + (cdrom ? "sr" : "sd") + "\nMODALIAS=scsi:t-0x" +
                   std::to_string(peripheralType) + "\n",
               {{"type", std::to_string(peripheralType)}, {"vendor", "Generic "}, {"model", "Storage Device  "},
                {"rev", "1.00"}, {"scsi_level", "7"}});
        Link("devices/" + unit + "/driver", cdrom ? "bus/scsi/drivers/sr" : "bus/scsi/drivers/sd");
        Link("bus/scsi/devices/" + unitName, "devices/" + unit);
        const std::string disk = unit + "/block/" + name;
        Device(disk, "class/block",
               "MAJOR=8\nMINOR=0\nDEVNAME=" + name + "\nDEVTYPE=disk\nDISKSEQ=" + h + "\n",
               {{"removable", removable ? "1" : "0"}, {"size", "2048"}, {"ro", "0"}, {"dev", "8:0"}});
        Link("devices/" + disk + "/device", "devices/" + unit);
        Link("class/block/" + name, "devices/" + disk);
        DevFile(name);
    }

    void Partition(const std::string& diskPath, const std::string& name) const {
        const std::string part = diskPath + "/" + name;
        Device(part, "class/block", "MAJOR=8\nMINOR=1\nDEVNAME=" + name + "\nDEVTYPE=partition\nPARTN=1\n",
               {{"partition", "1"}, {"start", "2048"}, {"size", "1024"}});
        Link("class/block/" + name, "devices/" + part);
        DevFile(name);
    }

    // The standard tree: two PCI controllers. One has a SATA disk (sda) and a
    // CD drive (sr0); the other a USB 3 root hub (usb2) with a hub (2-1)
    // holding a foreign USB stick (2-1.1, disk sdb with a partition sdb1) and
    // the reader (2-1.4, disk sdc). A second, empty root hub (usb1) and a loop
    // device with no device link complete it.
    void BuildStandardTree() const {
        Device("pci0000:00", "", "");
        Device("pci0000:00/0000:00:14.0", "bus/pci", "DRIVER=xhci_hcd\nPCI_CLASS=C0330\n");
        UsbDevice(kUsb1, "usb1", 1, 1, "1d6b", "0002");
        UsbInterface(kUsb1 + "/1-0:1.0", "1-0:1.0", "hub");
        Device("pci0000:00/0000:00:04.0", "bus/pci", "DRIVER=xhci_hcd\nPCI_CLASS=C0330\n");
        UsbDevice(kUsb2, "usb2", 2, 1, "1d6b", "0003");
        UsbInterface(kUsb2 + "/2-0:1.0", "2-0:1.0", "hub");
        UsbDevice(kHub, "2-1", 2, 2, "05e3", "0610");
        UsbInterface(kHub + "/2-1:1.0", "2-1:1.0", "hub");
        UsbDevice(kForeign, "2-1.1", 2, 3, "0781", "5567");
        UsbInterface(kForeign + "/2-1.1:1.0", "2-1.1:1.0", "usb-storage");
        ScsiUnit(kForeign + "/2-1.1:1.0", 1, kDiskType, "sdb", true);
        Partition(kForeign + "/2-1.1:1.0/host1/target1:0:0/1:0:0:0/block/sdb", "sdb1");
        UsbDevice(kReader, "2-1.4", 2, 4, "3a7c", "0103");
        UsbInterface(kReader + "/2-1.4:1.0", "2-1.4:1.0", "usb-storage");
        ScsiUnit(kReader + "/2-1.4:1.0", 2, kDiskType, "sdc", true);
        Device("pci0000:00/0000:00:1f.2", "bus/pci", "DRIVER=ahci\nPCI_CLASS=10601\n");
        Device("pci0000:00/0000:00:1f.2/ata1", "", "DEVTYPE=ata_port\n");
        ScsiUnit("pci0000:00/0000:00:1f.2/ata1", 0, kDiskType, "sda", false);
        Device("pci0000:00/0000:00:1f.2/ata2", "", "DEVTYPE=ata_port\n");
        ScsiUnit("pci0000:00/0000:00:1f.2/ata2", 3, kCdromType, "sr0", true);
        // A loop device is a disk of the block class without a device link.
        std::filesystem::create_directories(Sys("devices/virtual/block"));
        Device("virtual/block/loop0", "class/block", "MAJOR=7\nMINOR=0\nDEVNAME=loop0\nDEVTYPE=disk\n",
               {{"removable", "0"}, {"size", "0"}});
        Link("class/block/loop0", "devices/virtual/block/loop0");
        DevFile("loop0");
    }

    // Paths below sys/devices of the standard tree.
    const std::string kUsb1 = "pci0000:00/0000:00:14.0/usb1";
    const std::string kUsb2 = "pci0000:00/0000:00:04.0/usb2";
    const std::string kHub = kUsb2 + "/2-1";
    const std::string kForeign = kHub + "/2-1.1";
    const std::string kReader = kHub + "/2-1.4";
    const std::string kReaderDisk = kReader + "/2-1.4:1.0/host2/target2:0:0/2:0:0:0/block/sdc";
    const std::string kSataDisk = "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda";

    static constexpr int kDiskType = 0;
    static constexpr int kCdromType = 5;

private:
    static std::string Three(int n) {
        char text[8];
        std::snprintf(text, sizeof text, "%03d", n);
        return text;
    }
    static std::string TrimZeros(const char* hex) {
        std::string s(hex);
        const size_t first = s.find_first_not_of('0');
        return first == std::string::npos ? "0" : s.substr(first);
    }

    CTempDir m_temp;
};

}  // namespace test
}  // namespace ordwen
