// Silent production mode: one unattended update, its outcome stored as
// "Error Code" in the configuration.
#pragma once

#include <chrono>

// How long a silent run waits for another tool process to finish its update
// of the reader: well beyond one whole update, including a reader that never
// returns (about a minute) and driver installations.
constexpr std::chrono::minutes kSilentUpdateLockWait{5};
// After a finished update the lock is kept until the restarted reader opens
// again, polling at most this many times.
constexpr int kSilentReturnWaitAttempts = 15;

// Creates the binding, runs the download, stores 0 on success and releases the
// binding. 1 on success, 0 otherwise.
int RunSilentMode();

// Reads the configured image path, loads and binds the library, loads the image
// and runs the unattended update while holding the machine-wide update lock.
// Stores its own failure code (104 when the lock stayed taken too long).
int SilentDownload();
