// The tool's configuration: config.ini beside the executable, held in one
// CIniFile from start-up to exit, plus the helpers for the tool's directory
// and for converting between the ANSI code page and wide text.
#pragma once

#include <cstdint>
#include <string>

#include "config/IniFile.h"

constexpr const char kConfigFileName[] = "config.ini";
constexpr const char kConfigSection[] = "TARVOLIN Config";
constexpr const char kConfigKeyFwPath[] = "FW Path";
constexpr const char kConfigKeyErrorCode[] = "Error Code";

// The one INI object; null until LoadConfig creates it, released at exit.
extern CIniFile* g_pIniFile;

// Creates g_pIniFile when needed, makes a read-only config.ini writable and
// reads it. A missing or unreadable file leaves an empty configuration.
void LoadConfig();

// Writes g_pIniFile back to config.ini, deletes it and sets it to null (the
// exit step). An existing file that could not be read at start-up is not
// replaced by the model, which lacks its content: if it can be read now the
// run's values are stored into it, otherwise it stays as it is. True when
// the file was written.
bool SaveAndReleaseConfig();

// Directory of the running executable, with its trailing separator.
std::wstring GetModuleDirW();
std::string GetModuleDirA();

// Conversions through the system's ANSI code page; characters it cannot
// represent become its default character.
std::wstring AnsiToWide(const std::string& text);
std::string WideToAnsi(const std::wstring& text);

// Stores the silent-mode result as "Error Code" in memory; the file is
// written at exit.
void WriteErrorCode(int32_t code);
