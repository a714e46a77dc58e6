/*
 * Drives a CFlashSteps flow in a loop. Each step runs and its progress values go to onProgress,
 * then its successor runs next. The loop ends when a step reports a result or the Dm download
 * finishing, when the stopBefore step comes up, or when a wait step repeats itself too often.
 */
#include "flash/FlowRunner.h"

#include "flash/ResultCodes.h"

CFlowOutcome RunFlow(CFlashSteps& steps, uint32_t startMessage, const CFlowOptions& options) {
    uint32_t message = startMessage;
    int32_t waitAttempts = 0;
    for (;;) {
        // The check comes before the step runs, so the stopBefore step itself never runs.
        if (options.stopBefore != 0 && message == options.stopBefore) {
            return {CFlowOutcome::Kind::Stopped, 0};
        }
        CStepResult step;
        if (!steps.Run(message, step)) {
            // Only a caller's mistake gets here; it is not a finished flow.
            return {CFlowOutcome::Kind::Result, kResultResetDeviceFail};
        }
        if (options.onProgress) {
            for (int32_t value : step.progress) options.onProgress(value);
        }
        switch (step.kind) {
            case CStepResult::Kind::Result:
                return {CFlowOutcome::Kind::Result, step.resultCode};
            case CStepResult::Kind::DmDownloadDone:
                return {CFlowOutcome::Kind::DmDownloadDone, 0};
            case CStepResult::Kind::Next:
                break;
        }
        // A wait step counts an attempt only when it names itself as its successor, and any other
        // successor resets the count. With maxWaitAttempts 3, the third self-repeat in a row ends
        // the flow with 107.
        if (step.next == message && CFlashSteps::IsWaitStep(message)) {
            ++waitAttempts;
            if (options.maxWaitAttempts > 0 && waitAttempts >= options.maxWaitAttempts) {
                return {CFlowOutcome::Kind::Result, kResultResetDeviceFail};
            }
        } else {
            waitAttempts = 0;
        }
        message = step.next;
    }
}
