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

void StatementWatch::look()
{
    std::unique_lock lock(m_mutex);
    while (!m_ending) {
        if (m_signals.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const qint64 now = StopSignal::nowMs();
        for (const std::weak_ptr<StopSignal> &w : m_signals) {
            const std::shared_ptr<StopSignal> s = w.lock();
            if (!s || !s->inStatement)
                continue;
            const qint64 since = s->waitingSinceMs;
            const int timeoutMs = s->answerTimeoutMs;
            if (s->stopped && now - std::max<qint64>(s->stoppedAtMs, since) > stopGraceMs)
                s->abandon(StopSignal::Abandoned::Stopped);
            else if (timeoutMs > 0 && since > 0 && now - since > timeoutMs)
                s->abandon(StopSignal::Abandoned::NoAnswer);
        }
        m_wake.wait_for(lock, std::chrono::milliseconds(lookEveryMs));
    }
}
