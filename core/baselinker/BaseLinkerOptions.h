#pragma once

#include "core/baselinker/CallWait.h"
#include "core/common/StopToken.h"

#include <QDateTime>
#include <QStringList>

#include <functional>

class RequestLimiter;
class WorkProbe;

// How calls go out on this installation: the limiter every call waits its
// turn at, the time-out, and certificates trusted besides the system's.
struct BaseLinkerOptions
{
    // The limiter calls wait their turn at (unless limiterForToken gives
    // their token's), owned by whoever built the program; a
    // client without one makes no call.
    RequestLimiter *limiter = nullptr;
    int timeoutMs = 30'000;       // connect, and each wait for the next bytes
    QStringList trustedPemFiles;
    int deadlineMs = 120'000;     // the whole call, however the bytes trickle in
    // Called when BaseLinker says the token is blocked, with the time it
    // gives (invalid when it gives none that can be read): true once it has
    // waited (the same call is then sent again), false to give up (the
    // call's error stands). A call is sent again once at most: a second
    // block ends it with its error.
    std::function<bool(const QDateTime &until)> onBlocked;
    // The run's stop: once asked, no further call is sent (the limiter's
    // wait ends at once), and a call in flight is given up after its grace;
    // each raises RunStopped.
    StopToken stop;
    // Told, on the calling thread, when a call starts waiting for its turn
    // at the limit or for the reply, and when it waits no more.
    std::function<void(const CallWait &)> onWait;
    // Where set, the limiter of the token the call goes out with, in place
    // of the one above: BaseLinker counts calls by token, and companies
    // worked on side by side may share one.
    std::function<RequestLimiter *(const QString &token)> limiterForToken;
    // Told how long each call waited for BaseLinker (tests, benchmarks).
    WorkProbe *probe = nullptr;

    // Options that count calls on the given limiter.
    static BaseLinkerOptions limitedBy(RequestLimiter *own)
    {
        BaseLinkerOptions options;
        options.limiter = own;
        return options;
    }
};
