// The emulated world stored in a directory: its readers, the foreign disks,
// whether the download-mode driver is installed. The state file begins with a
// serial number that every save increments, so another process's changes are
// seen by reading one line, and every file is replaced by write-then-rename.
// Whoever loads, changes and saves it holds its CEmuWorldLock throughout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CEmuForeignDisk.h"
#include "CEmuReader.h"

namespace ordwen {
namespace emu {

class CEmuWorld {
public:
    explicit CEmuWorld(std::filesystem::path directory);

    const std::filesystem::path& Directory() const { return directory_; }
    std::filesystem::path StatePath() const;
    std::filesystem::path TracePath() const;

    // Reads the state. A missing state file is an empty world; a damaged one
    // is an error (the in-memory world is then empty and nothing is written).
    bool Load(std::string& error);
    // Writes the changed flash and medium files, then the state file.
    bool Save(std::string& error);
    // True when the state file on disk is not the one last loaded or saved.
    bool IsStale() const;

    std::vector<std::unique_ptr<CEmuReader>>& Readers() { return readers_; }
    std::vector<std::unique_ptr<CEmuForeignDisk>>& Disks() { return disks_; }
    CEmuReader* Reader(int index);
    CEmuForeignDisk* Disk(int index);
    bool DriverInstalled() const { return driverInstalled_; }
    void SetDriverInstalled(bool installed) { driverInstalled_ = installed; }

    // volumes: number of volumes (with a drive letter each while letters last)
    // on a disk-attached reader.
    CEmuReader& AddReader(Route route, Attach attach, const std::string& revision, int volumes = 1);
    CEmuForeignDisk& AddDisk(bool fixed, bool vendorMarkers, bool usbParent);

private:
    char NextFreeLetter() const;
    uint64_t ReadSerialOnDisk() const;
    std::filesystem::path FlashPath(int index) const;
    std::filesystem::path MediumPath(int index) const;

    std::filesystem::path directory_;
    uint64_t serial_ = 0;
    bool driverInstalled_ = false;
    std::vector<std::unique_ptr<CEmuReader>> readers_;
    std::vector<std::unique_ptr<CEmuForeignDisk>> disks_;
};

// Writes data to path through a temporary file of this writer's own and a
// rename; the old file stays whole until the rename.
bool ReplaceFile(const std::filesystem::path& path, const std::string& data);

// Removes the temporary files that writers killed during a save left in the
// directory. Only for a holder of the world lock: no save of anyone else can
// be under way then.
void RemoveLeftoverTemporaries(const std::filesystem::path& directory);

}  // namespace emu
}  // namespace ordwen
