#pragma once

#include <QMetaType>
#include <QtGlobal>

// What a BaseLinker call is waiting for, if anything: its turn at the request
// limit, or the server's reply. Times are milliseconds since the epoch, so
// that another thread can count the seconds on its own clock.
struct CallWait
{
    // Blocked: the token is blocked and the work waits it out (untilMs).
    enum Kind { Nothing, Limit, Reply, Blocked };
    Kind kind = Nothing;
    qint64 sinceMs = 0;   // Reply: when the call went out
    qint64 untilMs = 0;   // Limit, Blocked: when the call may go
};

Q_DECLARE_METATYPE(CallWait)
