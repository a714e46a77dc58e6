// Waiting for a restarted reader: it leaves its class for a number of
// enumerations (the emulator's return-after fault sets how many), so every
// layer repeats its own open until the reader answers again.
#pragma once

// Enough for the emulator's default absence and the counts the tests set.
constexpr int kReaderReturnAttempts = 8;

// Calls `open` until it reports success; returns the number of calls it took,
// or 0 when the reader did not come back within `attempts` calls.
template <typename Open>
int WaitForReader(Open&& open, int attempts = kReaderReturnAttempts) {
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (open()) return attempt;
    }
    return 0;
}
