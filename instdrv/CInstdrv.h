// The installer's run: check the command line and the INF, find the devices,
// install, and turn each outcome into its exit status and one line of text.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "IDriverInstallPort.h"

namespace instdrv {

// args: the arguments after the program name. Success is reported on out,
// every failure as one line on err.
int RunInstdrv(const std::vector<std::wstring>& args, IDriverInstallPort& port, std::ostream& out,
               std::ostream& err);

// Why the file at path is not a readable driver description, or "" when it is.
std::string CheckInfFile(const std::wstring& path);

// Text for the console: UTF-8 from wide, and back (malformed bytes become '?').
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

}  // namespace instdrv
