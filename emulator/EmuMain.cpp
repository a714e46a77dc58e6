#include <iostream>
#include <string>
#include <vector>

#include "CEmuCli.h"
#include "GadgetMain.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The gadget runs until it is stopped, beside the one-shot commands.
    if (!args.empty() && args[0] == "gadget")
        return ordwen::emu::RunGadgetCommand({args.begin() + 1, args.end()}, std::cout, std::cerr);
    return ordwen::emu::RunEmuCli(args, std::cout, std::cerr);
}
