// The application object of the framework: start-up and exit steps around
// the program's life. This framework runs no message loop on the main
// thread: a dialog-based program runs its dialog inside InitInstance and
// returns false, and the exit step follows at once.
#pragma once

class CWinApp {
public:
    virtual ~CWinApp() = default;
    // False: no message loop follows (the only answer this framework serves).
    virtual bool InitInstance() { return false; }
    // The program's exit code.
    virtual int ExitInstance() { return 0; }

    // The framework's run of the program: InitInstance, then ExitInstance,
    // whose result is the exit code.
    int Run() {
        InitInstance();
        return ExitInstance();
    }
};
