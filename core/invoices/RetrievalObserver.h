#pragma once

#include "core/baselinker/CallWait.h"
#include "core/common/RunStopped.h"
#include "core/common/StopToken.h"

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
    // The run's stop.
    virtual StopToken stopToken() const = 0;
    bool stopRequested() const { return stopToken().isStopped(); }
    // What the call at hand waits for, as it starts and ends waiting.
    virtual void waiting(const CallWait &) {}
};
