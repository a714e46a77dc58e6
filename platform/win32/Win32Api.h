// The system headers for the Win32 backends, with the few function-like and
// name-switching macros removed that would otherwise rename the port
// operations of the same names (FreeModule, GetCommandLine, GetDriveType).
// Include this before any port header in a file that needs the system API.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef FreeModule
#undef GetCommandLine
#undef GetDriveType
