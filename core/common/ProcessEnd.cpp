/*
 * Flushes every C stream, then terminates the process at once with the result when ntdll exports
 * wine_get_version; otherwise returns the result.
 */
#include "core/common/ProcessEnd.h"

#include <QtGlobal>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#ifdef Q_OS_WIN
// Wine's ntdll exports its version; Windows' own does not.
static bool underWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
#endif

int endProcess(int result)
{
    std::fflush(nullptr);
#ifdef Q_OS_WIN
    if (underWine())
        TerminateProcess(GetCurrentProcess(), UINT(result));
#endif
    return result;
}
