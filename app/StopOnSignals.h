#pragma once

#include "core/common/StopToken.h"

#include <atomic>
#include <thread>

// Ctrl+C, the scheduler ending the task, or the terminal or SSH session
// closing stop the run: heard from the moment this object is made (the
// first thing the program does), so that one that comes while the program
// starts or logs in is not the system's sudden end. The handler itself only
// writes a byte; a thread of this object's asks the stop. One at a time in
// a process.
class StopOnSignals
{
public:
    explicit StopOnSignals(StopToken stop);
    // At the process's end: the signals are ignored from here on, so that
    // one more of them cannot end the process as the signal's instead of
    // with the code its run reported.
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals &) = delete;
    StopOnSignals &operator=(const StopOnSignals &) = delete;

    // For a program that does not stop on signals (the window, --check):
    // they act as the system's default from here on. Returns the signal
    // that came meanwhile, 0 if none, for the caller to meet as the
    // default would have.
    int release();

private:
    void stopListening();

    StopToken m_stop;
    std::atomic_int m_caught{0};
    std::thread m_listener;
};
