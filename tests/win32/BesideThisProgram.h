// The shipped files a test loads sit beside the test program, as the tool's
// library sits beside the tool.
#pragma once

#include "Win32Api.h"

#include <string>

inline std::wstring PathBesideThisProgram(const wchar_t* fileName) {
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path(exe);
    return path.substr(0, path.find_last_of(L'\\') + 1) + fileName;
}
