// instdrv: installs the reader's driver package for the devices of one
// hardware ID. TARVOLIN starts it from 32bitrelease or 64bitrelease beside
// itself when a reader restarted into its ROM code does not come back:
//
//   instdrv update "<INF path> " <hardware ID>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "CInstdrv.h"
#include "IDriverInstallPort.h"

namespace {

// The same choice the reader library makes when it attaches: with the
// emulator built in and ORDWEN_EMULATOR naming a world, the emulated readers
// are the devices; otherwise the system's.
std::unique_ptr<instdrv::IDriverInstallPort> ChoosePort() {
#if INSTDRV_WITH_EMULATOR
    const char* world = std::getenv("ORDWEN_EMULATOR");
    if (world != nullptr && world[0] != '\0') return instdrv::CreateEmulatorDriverInstallPort(world);
#endif
    return instdrv::CreateSystemDriverInstallPort();
}

int Run(const std::vector<std::wstring>& args) {
    const auto port = ChoosePort();
    return instdrv::RunInstdrv(args, *port, std::cout, std::cerr);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    return Run(std::vector<std::wstring>(argv + 1, argv + argc));
}
#else
int main(int argc, char** argv) {
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.push_back(instdrv::FromUtf8(argv[i]));
    return Run(args);
}
#endif
