#include "core/unattended/ExitCode.h"

int ExitCode::severity(int code)
{
    switch (code) {
    case Done: return 0;
    case AlreadyRunning: return 1;
    case RefusedByErp: return 2;
    case EndedEarly: return 3;
    default: return 4;   // a refused login, the registry not answering
    }
}

int ExitCode::worst(int a, int b)
{
    return severity(b) > severity(a) ? b : a;
}
