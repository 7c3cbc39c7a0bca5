#pragma once

#include "core/common/CallStats.h"

#include <QElapsedTimer>

// Adds the time from its construction to its end to CallStats.
class CallTimer
{
public:
    CallTimer() { m_timer.start(); }
    ~CallTimer()
    {
        CallStats::waitNs += m_timer.nsecsElapsed();
        ++CallStats::calls;
    }
    CallTimer(const CallTimer &) = delete;
    CallTimer &operator=(const CallTimer &) = delete;

private:
    QElapsedTimer m_timer;
};
