#pragma once

#include <QDateTime>
#include <QtGlobal>

#include <chrono>
#include <functional>

// How a run goes about its work on this installation.
struct RetrievalPolicy
{
    static constexpr qint64 msOfMinutes(qint64 minutes) { return std::chrono::milliseconds(std::chrono::minutes(minutes)).count(); }

    // Orders are confirmed before they are invoiced: the pages of orders
    // start this many days before the earliest invoice waiting for one.
    int ordersMarginDays = 7;
    // A token blocked for no longer than this is waited for; a longer block
    // ends the phase.
    static constexpr int blockWaitMaxMinutesByDefault = 5;
    qint64 blockWaitMaxMs = msOfMinutes(blockWaitMaxMinutesByDefault);
    // A block whose end is unreadable or already past (a clock off by some
    // minutes, a server writing its own time zone) is waited out this long,
    // then the call is sent once more.
    qint64 blockRetryMs = msOfMinutes(1);
    // Orders come in pages only when at least this many are pending; fewer
    // are asked for one by one.
    int pagedFrom = 4;
    // The time now, in UTC, from which a run reckons today anywhere on
    // Earth (tests give a moment of their own).
    std::function<QDateTime()> utcNow = [] { return QDateTime::currentDateTimeUtc(); };
};
