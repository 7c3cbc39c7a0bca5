#pragma once

#include <QElapsedTimer>

#include <atomic>

// Time the program spends waiting on its servers (database statements and
// BaseLinker round trips), summed for the benchmarks: what is left of a run's
// time is the program's own.
struct CallStats
{
    static inline std::atomic<qint64> waitNs{0};
    static inline std::atomic<qint64> calls{0};
};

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
