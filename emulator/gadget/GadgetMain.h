// ordwen-emu gadget DIR INDEX: serves reader INDEX of the world in DIR as a
// USB mass-storage device on the machine's first USB device controller, until
// SIGTERM or SIGINT. Linux only, as root; elsewhere it says so and fails.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace ordwen {
namespace emu {

// args: the words after "gadget". Exit status: 0 after a clean stop, 1 when
// the gadget could not be set up, 2 on bad input.
int RunGadgetCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace emu
}  // namespace ordwen
