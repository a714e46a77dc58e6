// The ordwen-emu command line: create emulated readers and foreign disks in a
// directory, show them, dump their flash, set faults, install the
// download-mode driver. Exit status 0 on success and 2 on bad input.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace ordwen {
namespace emu {

constexpr int kCliOk = 0;
constexpr int kCliBadInput = 2;

int RunEmuCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace emu
}  // namespace ordwen
