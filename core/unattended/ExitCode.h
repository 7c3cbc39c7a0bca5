#pragma once

// How a run without a window ends, as its exit code says it: the same for
// --run, --check, --save-password and the round. The round's code is its
// worst company's.
namespace ExitCode {

enum : int {
    Done = 0,
    CheckFailed = 1,      // --check: an item of the installation failed
    Usage = 2,            // the command line or the settings
    LoginRefused = 3,     // the login's checks, or no password kept for the operator
    AlreadyRunning = 4,   // another retrieval for the company was going: nothing done
    EndedEarly = 5,       // a phase ended before its end: an error, a stop, orders left for later
    RefusedByErp = 6,     // all ran, but the ERP refused invoices
};

// The codes from the least bad to the worst, as the administrator's guide
// orders them: done, another run had the company, invoices the ERP
// refused, a run that ended early, then a refused login or a registry that
// cannot be read.
int severity(int code);
// The worse of two codes.
int worst(int a, int b);

} // namespace ExitCode
