#include "core/baselinker/RequestLimiter.h"

#include <QElapsedTimer>

#include <algorithm>

static qint64 monotonicMs()
{
    static QElapsedTimer timer = [] { QElapsedTimer t; t.start(); return t; }();
    return timer.elapsed();
}

RequestLimiter::Permit::Permit(Permit &&other) noexcept : m_limiter(other.m_limiter), m_id(other.m_id)
{
    other.m_limiter = nullptr;
}

RequestLimiter::Permit &RequestLimiter::Permit::operator=(Permit &&other) noexcept
{
    if (this != &other) {
        finished();
        m_limiter = other.m_limiter;
        m_id = other.m_id;
        other.m_limiter = nullptr;
    }
    return *this;
}

void RequestLimiter::Permit::finished()
{
    if (m_limiter)
        m_limiter->finish(m_id);
    m_limiter = nullptr;
}

RequestLimiter::RequestLimiter(int maxRequests, qint64 windowMs, Clock clock)
    : m_max(maxRequests), m_windowMs(windowMs), m_clock(clock ? std::move(clock) : Clock(monotonicMs))
{
}

// A call that came back leaves the window a millisecond after the window's
// length from its end; one in flight stays.
void RequestLimiter::dropExpired(qint64 now)
{
    std::erase_if(m_slots, [&](const Slot &s) { return !s.inFlight && s.stamp < now - m_windowMs; });
}

RequestLimiter::Permit RequestLimiter::tryAcquire(qint64 *waitMs)
{
    const std::lock_guard lock(m_mutex);
    return take(waitMs);
}

RequestLimiter::Permit RequestLimiter::take(qint64 *waitMs)
{
    const qint64 now = m_clock();
    dropExpired(now);
    if (m_max <= 0 || int(m_slots.size()) < m_max) {
        const quint64 id = m_nextId++;
        m_slots.push_back(Slot{id, now, true});
        return Permit(this, id);
    }
    // The first slot to come free: the call that came back first. While
    // every slot is in flight, none comes free before one comes back.
    qint64 wait = -1;
    for (const Slot &s : m_slots)
        if (!s.inFlight)
            wait = qMax<qint64>(1, wait < 0 ? s.stamp + m_windowMs + 1 - now : qMin(wait, s.stamp + m_windowMs + 1 - now));
    *waitMs = wait;
    return {};
}

RequestLimiter::Permit RequestLimiter::acquire(const StopToken &stop)
{
    // The stop wakes the wait below; taken under the limiter's lock, so
    // that it cannot fall between the look and the sleep.
    const StopToken::WakeUp woken = stop.onStop([this] {
        const std::lock_guard lock(m_mutex);
        m_changed.notify_all();
    });
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (stop.isStopped())
            return {};
        qint64 waitMs = -1;
        if (Permit permit = take(&waitMs))
            return permit;
        if (waitMs < 0)
            m_changed.wait(lock);
        else
            m_changed.wait_for(lock, std::chrono::milliseconds(waitMs));
    }
}

RequestLimiter::Permit RequestLimiter::countSent()
{
    const std::lock_guard lock(m_mutex);
    const quint64 id = m_nextId++;
    m_slots.push_back(Slot{id, m_clock(), true});
    return Permit(this, id);
}

void RequestLimiter::finish(quint64 id)
{
    const std::lock_guard lock(m_mutex);
    const auto slot = std::find_if(m_slots.begin(), m_slots.end(), [id](const Slot &s) { return s.id == id; });
    if (slot != m_slots.end()) {
        slot->stamp = m_clock();
        slot->inFlight = false;
    }
    // Whoever waits for a call in flight to come back looks again.
    m_changed.notify_all();
}

qint64 RequestLimiter::timeFor(int calls) const
{
    const std::lock_guard lock(m_mutex);
    if (m_max <= 0 || calls <= 0)
        return 0;
    const qint64 now = m_clock();
    // When each slot of the window is free: now for those unused, else when
    // the call that holds it leaves the window (one in flight, a window from
    // now at the soonest). The k-th further call takes slot k, once per
    // round, and a round lasts a window.
    std::vector<qint64> freeAt;
    freeAt.reserve(std::size_t(m_max));
    for (const Slot &s : m_slots) {
        if (s.inFlight)
            freeAt.push_back(now + m_windowMs + 1);
        else if (s.stamp >= now - m_windowMs)
            freeAt.push_back(s.stamp + m_windowMs + 1);
    }
    std::sort(freeAt.begin(), freeAt.end());
    if (int(freeAt.size()) > m_max)
        freeAt.resize(std::size_t(m_max));
    freeAt.insert(freeAt.begin(), std::size_t(qMax(0, m_max - int(freeAt.size()))), now);
    const int k = calls - 1;
    const qint64 at = freeAt[std::size_t(k % m_max)] + qint64(k / m_max) * (m_windowMs + 1);
    return qMax<qint64>(0, at - now);
}
