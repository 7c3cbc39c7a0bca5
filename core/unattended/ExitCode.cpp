#include "core/unattended/ExitCode.h"

int ExitCode::severity(int code)
{
    switch (code) {
    case Done: return 0;
    case AlreadyRunning: return 1;
    case RefusedByErp: return 2;
    case WriteBackFailed: return 2;
    case RefusedAndWriteBackFailed: return 3;
    case EndedEarly: return 4;
    case ServerUnreachable: return 5;
    case TokenRefused: return 6;
    case NoPassword: return 7;
    case LoginRefused: return 8;
    default: return 9;   // the command line, a failed check: nothing ran
    }
}

int ExitCode::worst(int a, int b)
{
    const auto refusedOrFailed = [](int code) {
        return code == RefusedByErp || code == WriteBackFailed || code == RefusedAndWriteBackFailed;
    };
    if (refusedOrFailed(a) && refusedOrFailed(b) && a != b)
        return RefusedAndWriteBackFailed;
    return severity(b) > severity(a) ? b : a;
}
