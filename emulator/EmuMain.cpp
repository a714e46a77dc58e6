#include <iostream>
#include <string>
#include <vector>

#include "CEmuCli.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return ordwen::emu::RunEmuCli(args, std::cout, std::cerr);
}
