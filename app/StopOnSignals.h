#pragma once

#include "core/common/StopToken.h"

#include <thread>

// Ctrl+C, the scheduler ending the task, or the terminal or SSH session
// closing stop the run: heard from the moment this object is made, so that
// one that comes during the login is not the system's sudden end. The
// handler itself only writes a byte; a thread of this object's asks the
// stop. One at a time in a process.
class StopOnSignals
{
public:
    explicit StopOnSignals(StopToken stop);
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals &) = delete;
    StopOnSignals &operator=(const StopOnSignals &) = delete;

private:
    StopToken m_stop;
    std::thread m_listener;
};
