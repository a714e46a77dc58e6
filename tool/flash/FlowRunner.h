// Runs a flow in-process: each step's successor is run directly instead of
// being posted, and every pause goes through the tool's time port.
#pragma once

#include <cstdint>
#include <functional>

#include "flash/FlashSteps.h"

struct CFlowOptions {
    // Attempts one wait step may make before the flow gives up with 107
    // "Reset Device Fail!"; 0 waits as long as the reader stays away.
    int32_t maxWaitAttempts = 0;
    // The flow stops, unfinished, when this step would run next (0: never).
    uint32_t stopBefore = 0;
    // Receives every progress value a step reports.
    std::function<void(int32_t)> onProgress;
};

struct CFlowOutcome {
    enum class Kind {
        Result,          // the flow ended with `resultCode`
        DmDownloadDone,  // the Dm route finished; INQUIRY data is in the binding
        Stopped          // `stopBefore` was reached
    };
    Kind kind = Kind::Result;
    int32_t resultCode = 0;
};

CFlowOutcome RunFlow(CFlashSteps& steps, uint32_t startMessage, const CFlowOptions& options = {});
