#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct StopSignal;

// Bounds every wait of this process for a database server, whatever the
// server does: a connection waiting longer than its time-out for an answer,
// or still waiting a few seconds after its work was stopped (a frozen
// server, a cancel that could not be sent or was never acted on), has its
// session abandoned (its socket shut down), and the wait ends with the
// connection lost. One thread for the whole process, asleep until the
// first of the bounds of the waits it watches passes, or, with no wait to
// bound, until one begins.
class StatementWatch
{
public:
    // How long after a stop a wait is abandoned when the server's cancel
    // has not ended it.
    static constexpr qint64 stopGraceMs = 3'000;

    static StatementWatch &instance();
    ~StatementWatch();

    void add(const std::shared_ptr<StopSignal> &signal);
    void remove(const StopSignal *signal);
    // A wait watched here has a bound at atMs (a steady clock's, as
    // StopSignal::nowMs): the watch looks then, if not sooner.
    void due(qint64 atMs);

private:
    StatementWatch() = default;
    void look();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::weak_ptr<StopSignal>> m_signals;
    bool m_ending = false;
    qint64 m_sleepsUntil = std::numeric_limits<qint64>::max();   // when the watch looks next
    std::thread m_thread;
};
