/*
 * Runs one process-wide thread that sleeps until the earliest bound among the watched signals.
 * When a bound passes, it abandons that signal's session, either because its stop's grace is over
 * or because its answer time-out has run out. add() starts the thread on first use, remove() drops
 * the given signal together with any that have expired, and due() wakes the thread early when a
 * new bound comes sooner. Signals are held weakly, so the watch never keeps a connection's signal
 * alive.
 */
#include "core/db/StatementWatch.h"

#include "core/db/StopSignal.h"

#include <algorithm>

StatementWatch &StatementWatch::instance()
{
    static StatementWatch watch;
    return watch;
}

StatementWatch::~StatementWatch()
{
    {
        const std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_all();
    // Joining here means the thread stops before the mutex and the list it uses are destroyed.
    if (m_thread.joinable())
        m_thread.join();
}

void StatementWatch::add(const std::shared_ptr<StopSignal> &signal)
{
    const std::lock_guard lock(m_mutex);
    m_signals.push_back(signal);
    if (!m_thread.joinable())
        m_thread = std::thread([this] { look(); });
    m_wake.notify_all();
}

void StatementWatch::remove(const StopSignal *signal)
{
    const std::lock_guard lock(m_mutex);
    std::erase_if(m_signals, [signal](const std::weak_ptr<StopSignal> &w) {
        const std::shared_ptr<StopSignal> s = w.lock();
        return !s || s.get() == signal;
    });
}

void StatementWatch::due(qint64 atMs)
{
    const std::lock_guard lock(m_mutex);
    // The thread is woken only when the new bound comes before the one it already sleeps until.
    if (atMs < m_sleepsUntil)
        m_wake.notify_all();
}

void StatementWatch::look()
{
    constexpr qint64 never = std::numeric_limits<qint64>::max();
    std::unique_lock lock(m_mutex);
    while (!m_ending) {
        const qint64 now = StopSignal::nowMs();
        qint64 next = never;
        for (const std::weak_ptr<StopSignal> &w : m_signals) {
            const std::shared_ptr<StopSignal> s = w.lock();
            if (!s || !s->inStatement)
                continue;
            const qint64 since = s->waitingSinceMs;
            const int timeoutMs = s->answerTimeoutMs;
            if (s->stopped) {
                // Grace is counted from the later of the stop and the start of the wait. Stopped
                // at 10000 while waiting since 9000 gives an end of 13000, and the wait is
                // abandoned at 13001.
                const qint64 graceEnds = std::max<qint64>(s->stoppedAtMs, since) + stopGraceMs;
                if (now > graceEnds) {
                    s->cancelOnceMore();
                    s->abandon(StopSignal::Abandoned::Stopped);
                    continue;
                }
                next = std::min(next, graceEnds + 1);
            }
            // A waitingSinceMs of 0 means no wait has begun, so no time-out applies.
            if (timeoutMs > 0 && since > 0) {
                if (now - since > timeoutMs) {
                    s->abandon(StopSignal::Abandoned::NoAnswer);
                    continue;
                }
                // The +1 wakes the thread just past the bound, because the check above is strictly
                // greater-than.
                next = std::min(next, since + timeoutMs + 1);
            }
        }
        // A wait that begins or is stopped meanwhile, with a bound before
        // this one, wakes the watch (due()); one that ends leaves its bound
        // to pass unheeded.
        m_sleepsUntil = next;
        if (next == never)
            m_wake.wait(lock);
        else
            m_wake.wait_for(lock, std::chrono::milliseconds(next - now));
        m_sleepsUntil = never;
    }
}
