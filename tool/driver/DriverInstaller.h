// Driver installation for the reader's download-mode hardware: the installer
// utility that ships beside the tool, run for the download-mode hardware ID.
#pragma once

#include <string>

// "USB\VID_xxxx&PID_0105" for the reader's vendor ID.
std::wstring FormatHardwareId();

// The installer's exact command line for a tool directory (ending with its
// separator) and an installer flavour.
std::wstring BuildInstallerCommandLine(const std::wstring& toolDir, bool use64BitInstaller,
                                       const std::wstring& hardwareId);

// Picks the flavour, runs the installer and waits for it. Its outcome is not
// reported: the callers go on waiting for the reader either way.
void InstallDriver();
