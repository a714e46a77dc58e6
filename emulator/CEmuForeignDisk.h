// A disk of another maker in the emulated world: it answers the standard
// commands like any mass-storage disk and rejects the vendor blocks, unless it
// was created with the vendor marker bits (a disk that passes the marker test).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "EmuScsiAnswer.h"

namespace ordwen {
namespace emu {

class CEmuForeignDisk {
public:
    CEmuForeignDisk(int index, bool fixed, bool vendorMarkers, bool usbParent)
        : index_(index), fixed_(fixed), vendorMarkers_(vendorMarkers), usbParent_(usbParent) {}

    int Index() const { return index_; }
    bool Fixed() const { return fixed_; }
    bool VendorMarkers() const { return vendorMarkers_; }
    bool UsbParent() const { return usbParent_; }
    char DriveLetter() const { return driveLetter_; }
    void SetDriveLetter(char letter) { driveLetter_ = letter; }
    std::string Serial() const;

    ScsiOutcome ExecuteCdb(const uint8_t* cdb, bool dataIn, uint8_t* data, uint32_t length) const;

    std::string SerializeLine() const;
    static bool ParseLine(const std::string& line, std::unique_ptr<CEmuForeignDisk>& disk, std::string& error);

private:
    int index_;
    bool fixed_;
    bool vendorMarkers_;
    bool usbParent_;
    char driveLetter_ = 0;
};

}  // namespace emu
}  // namespace ordwen
