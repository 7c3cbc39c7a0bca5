#include "core/unattended/ExitCode.h"

int ExitCode::severity(int code)
{
    switch (code) {
    case Done: return 0;
    case AlreadyRunning: return 1;
    case RefusedByErp: return 2;
    case EndedEarly: return 3;
    case ServerUnreachable: return 4;
    case TokenRefused: return 5;
    case NoPassword: return 6;
    case LoginRefused: return 7;
    default: return 8;   // the command line, a failed check: nothing ran
    }
}

int ExitCode::worst(int a, int b)
{
    return severity(b) > severity(a) ? b : a;
}
