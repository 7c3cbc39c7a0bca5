#pragma once

#include "core/common/RunStopped.h"

#include <QString>
#include <QtGlobal>

// What a retrieval run tells its window as it goes, and what it asks of it.
class RetrievalObserver
{
public:
    virtual ~RetrievalObserver() = default;
    // A line for the journal, time stamp included where the run gives one.
    virtual void journal(const QString &line) = 0;
    // Where the run stands: the phase, done of total (total 0: no count
    // known), and the BaseLinker calls the phase still has to make, where it
    // knows (0 otherwise); an empty phase once the run is over.
    virtual void progress(const QString &phase, int done, int total, int callsLeft) = 0;
    // True once the operator has asked the run to stop.
    virtual bool stopRequested() const = 0;
};

// How a run goes about its work on this installation.
struct RetrievalPolicy
{
    // Orders are confirmed before they are invoiced: the pages of orders
    // start this many days before the earliest invoice waiting for one.
    int ordersMarginDays = 7;
    // A token blocked for no longer than this is waited for; a longer block
    // ends the phase.
    qint64 blockWaitMaxMs = 5 * 60'000;
    // A block whose end is unreadable or already past (a clock off by some
    // minutes, a server writing its own time zone) is waited out this long,
    // then the call is sent once more.
    qint64 blockRetryMs = 60'000;
    // Orders come in pages only when at least this many are pending; fewer
    // are asked for one by one.
    int pagedFrom = 4;
};

