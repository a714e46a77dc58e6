// The application object: start-up picks the mode from the command line, the
// exit step writes the configuration back.
#pragma once

#include <string>

#include "framework/WinApp.h"

// The command line selects silent production mode when it holds "-s" anywhere
// (case-sensitive; also inside another word or the program's own path).
bool IsSilentCommandLine(const std::wstring& commandLine);

class CConfigIni {
public:
    virtual ~CConfigIni() = default;
};

class CMpFlow8 {};

class CTARVOLINApp : public CWinApp, public CConfigIni, public CMpFlow8 {
public:
    // Loads the configuration and runs the selected mode; always false, so
    // that no message loop follows.
    bool InitInstance() override;
    // Writes config.ini back and releases the configuration.
    int ExitInstance() override;
};

// The one line shown when the dialog is asked for but there is no user
// interface to show it on (no terminal on Linux): how to run silent mode.
constexpr const char kNoDialogText[] =
    "tarvolin: the dialog needs a terminal; for an unattended update run \"tarvolin -s\": it flashes the image "
    "named by \"FW Path\" in config.ini beside the program and stores the result under \"Error Code\"";
