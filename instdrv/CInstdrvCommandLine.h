// The installer's command line: update "<INF path>" <hardware ID>.
#pragma once

#include <string>
#include <vector>

namespace instdrv {

struct CInstallRequest {
    std::wstring infPath;     // as given, trailing spaces removed
    std::wstring hardwareId;  // e.g. USB\VID_3A7C&PID_0105
};

enum class ParseResult { Request, Help, Usage };

// args are the arguments after the program name, already split by the
// system's quoting rules. On Usage, problem says what is wrong in one phrase.
ParseResult ParseInstdrvArguments(const std::vector<std::wstring>& args, CInstallRequest& request,
                                  std::string& problem);

// The one-line synopsis printed with a usage error and for --help.
const char* InstdrvUsage();

}  // namespace instdrv
