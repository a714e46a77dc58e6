// A small machine with every kind of device the opens look for:
//
//   disk 0  an IDE disk, neither below USB nor USBSTOR         (node 100)
//   disk 1  a reader on "usbstor" in lower case, not below USB (node 101)
//   disk 2  a foreign disk below USB device node 201           (node 102)
//   disk 3  a reader below USB device node 202                 (node 103)
//   disk 4  a reader behind the PCIe driver ("pcistor")        (node 104)
//   disk 5  a foreign disk behind the PCIe driver              (node 105)
//   USB devices 201, 202; vendor storage 0 (a reader) and 1 (cannot be
//   opened); one vendor PCIe storage and one smart-card interface.
#pragma once

#include "FakeDevicePort.h"

namespace ordwen {
namespace test {

const std::wstring kDisk0 = L"\\\\?\\ide#diskst500#5&1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
const std::wstring kDisk1 = L"\\\\?\\usbstor#disk&ven_brenmoor&prod_card_reader#1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
const std::wstring kDisk2 = L"\\\\?\\scsi#disk&ven_other#2#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
const std::wstring kDisk3 = L"\\\\?\\SCSI#DISK&VEN_BRENMOOR#3#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
const std::wstring kDisk4 = L"\\\\?\\pcistor#disk&ven_brenmoor#4#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
const std::wstring kDisk5 = L"\\\\?\\PCISTOR#DISK&VEN_OTHER#5#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
const std::wstring kUsbDev0 = L"\\\\?\\usb#vid_3a7c&pid_0101#a#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
const std::wstring kUsbDev1 = L"\\\\?\\usb#vid_3a7c&pid_0101#b#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
const std::wstring kVelStor0 = L"\\\\?\\velstor#0";
const std::wstring kVelStor1 = L"\\\\?\\velstor#1";
const std::wstring kVelPcie0 = L"\\\\?\\velpcie#0";
const std::wstring kVelSc0 = L"\\\\?\\velsc#0";

inline void BuildStandardTree(CFakeDevicePort& port) {
    port.AddInterface(kGuidDevInterfaceDisk, kDisk0, 100);
    port.AddInterface(kGuidDevInterfaceDisk, kDisk1, 101);
    port.AddInterface(kGuidDevInterfaceDisk, kDisk2, 102);
    port.AddInterface(kGuidDevInterfaceDisk, kDisk3, 103);
    port.AddInterface(kGuidDevInterfaceDisk, kDisk4, 104);
    port.AddInterface(kGuidDevInterfaceDisk, kDisk5, 105);
    port.SetParent(100, 1);
    port.SetParent(101, 2);
    port.SetParent(2, 1);
    port.SetParent(102, 200);
    port.SetParent(200, 201);
    port.SetParent(201, 1);
    port.SetParent(103, 202);
    port.SetParent(202, 1);
    port.SetParent(104, 3);
    port.SetParent(105, 3);
    port.AddInterface(kGuidDevInterfaceUsbDevice, kUsbDev0, 201);
    port.AddInterface(kGuidDevInterfaceUsbDevice, kUsbDev1, 202);
    port.AddInterface(kGuidVelUsbStorClass, kVelStor0, 300);
    port.AddInterface(kGuidVelUsbStorClass, kVelStor1, 301);
    port.AddInterface(kGuidVelPcieStorClass, kVelPcie0, 310);
    port.AddInterface(kGuidVelSmartCardClass, kVelSc0, 320);

    port.SetReader(kDisk0, ForeignDisk());
    port.SetReader(kDisk1, VendorReader());
    port.SetReader(kDisk2, ForeignDisk());
    port.SetReader(kDisk3, VendorReader());
    port.SetReader(kDisk4, VendorReader());
    port.SetReader(kDisk5, ForeignDisk());
    FakeReader unopenable = VendorReader();
    unopenable.unopenable = true;
    port.SetReader(kVelStor1, unopenable);
}

}  // namespace test
}  // namespace ordwen
