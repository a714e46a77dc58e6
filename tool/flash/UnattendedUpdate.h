// The unattended update sequence that silent mode runs on the main thread.
#pragma once

#include <cstdint>

class CLibBinding;

// Failed reopen attempts after the restart into ROM code before the sequence
// gives up with 107: about a minute of polling, with the driver installer run
// five times in between.
constexpr int32_t kSilentRomWaitAttempts = 30;

// Expects the library loaded and bound and the image loaded. Opens the reader,
// brings it into ROM code and writes the image by the route the reader
// reports. 1 on success; 0 after a failure code has been stored with
// WriteErrorCode (104, 107 or 110).
int RunSilentUpdate(CLibBinding& binding);
