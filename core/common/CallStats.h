#pragma once

#include <atomic>

// Time the program spends waiting on its servers (database statements and
// BaseLinker round trips), summed for the benchmarks: what is left of a run's
// time is the program's own.
struct CallStats
{
    static inline std::atomic<qint64> waitNs{0};
    static inline std::atomic<qint64> calls{0};
};
