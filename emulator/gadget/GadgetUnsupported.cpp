// Systems without configfs USB gadgets.
#include "GadgetMain.h"

namespace ordwen {
namespace emu {

int RunGadgetCommand(const std::vector<std::string>&, std::ostream&, std::ostream& err) {
    constexpr int kSetupFailed = 1;
    err << "ordwen-emu: gadget needs Linux with configfs USB gadgets (dummy_hcd, libcomposite, usb_f_fs)\n";
    return kSetupFailed;
}

}  // namespace emu
}  // namespace ordwen
