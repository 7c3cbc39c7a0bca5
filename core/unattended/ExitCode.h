#pragma once

// How a run without a window ends, as its exit code says it: the same for
// --run, --check, --save-password and the round. The round's code is its
// worst company's.
#include <QList>
#include <QString>

namespace ExitCode {

enum : int {
    Done = 0,
    CheckFailed = 1,      // --check: an item of the installation failed
    Usage = 2,            // the command line or the settings
    LoginRefused = 3,     // the login's checks refused the operator's password (or the operator, the company)
    AlreadyRunning = 4,   // another retrieval for the company was going: nothing done
    EndedEarly = 5,       // a phase ended before its end: an error, a stop, orders left for later
    RefusedByErp = 6,     // all ran, but the ERP refused invoices
    NoPassword = 7,       // no password kept for the operator, or the password store cannot be read
    ServerUnreachable = 8,   // a database server could not be reached, trusted or logged in to before the work
    TokenRefused = 9,     // BaseLinker refused the company's token
    WriteBackFailed = 10,    // all ran, but statuses or numbers could not be written back to the shop
    RefusedAndWriteBackFailed = 11,   // both of the two above: the ERP refused invoices, and a write-back failed
};

// The codes from the least bad to the worst, as the administrator's guide
// orders them: done, another run had the company, invoices the ERP
// refused or a write-back that failed (and both), a run that ended early, a server that could not be used (it
// may be back by the next run), then what waits for the administrator: a
// token BaseLinker refuses, no password kept, a refused password.
int severity(int code);
// Every code, in order, and what it says in a line of the help.
QList<int> all();
QString meaning(int code);
// The worse of two codes; invoices refused and a write-back failed, one
// code each, make the code of both: neither hides the other.
int worst(int a, int b);

} // namespace ExitCode
