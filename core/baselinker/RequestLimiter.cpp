#include "core/baselinker/RequestLimiter.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <vector>

static qint64 monotonicMs()
{
    static QElapsedTimer timer = [] { QElapsedTimer t; t.start(); return t; }();
    return timer.elapsed();
}

static void waitProcessingEvents(qint64 ms)
{
    QEventLoop loop;
    QTimer::singleShot(int(ms), &loop, &QEventLoop::quit);
    loop.exec();
}

RequestLimiter::RequestLimiter(int maxRequests, qint64 windowMs, Clock clock, Wait wait)
    : m_max(maxRequests), m_windowMs(windowMs),
      m_clock(clock ? std::move(clock) : Clock(monotonicMs)),
      m_wait(wait ? std::move(wait) : Wait(waitProcessingEvents))
{
}

void RequestLimiter::setLimit(int maxRequests, qint64 windowMs)
{
    const std::lock_guard lock(m_mutex);
    m_max = maxRequests;
    m_windowMs = windowMs;
}

bool RequestLimiter::acquire(const std::function<bool()> &stopped)
{
    for (;;) {
        if (stopped && stopped())
            return false;
        qint64 waitMs = 0;
        {
            const std::lock_guard lock(m_mutex);
            if (m_max <= 0)
                return true;
            const qint64 now = m_clock();
            // A call leaves the window a millisecond after the window's length.
            while (!m_sent.empty() && m_sent.front() < now - m_windowMs)
                m_sent.pop_front();
            if (int(m_sent.size()) < m_max) {
                m_sent.push_back(now);
                return true;
            }
            waitMs = qMin(m_sent.front() + m_windowMs + 1 - now, stepMs);
        }
        m_wait(waitMs);
    }
}

void RequestLimiter::finished()
{
    const std::lock_guard lock(m_mutex);
    if (m_max > 0 && !m_sent.empty())
        m_sent.back() = m_clock();
}

qint64 RequestLimiter::timeFor(int calls) const
{
    const std::lock_guard lock(m_mutex);
    if (m_max <= 0 || calls <= 0)
        return 0;
    const qint64 now = m_clock();
    // When each slot of the window is free: now for those unused, else when
    // the call that holds it leaves the window. The k-th further call takes
    // slot k, once per round, and a round lasts a window.
    std::vector<qint64> freeAt;
    freeAt.reserve(std::size_t(m_max));
    for (const qint64 sent : m_sent)
        if (sent >= now - m_windowMs)
            freeAt.push_back(sent + m_windowMs + 1);
    freeAt.insert(freeAt.begin(), std::size_t(qMax(0, m_max - int(freeAt.size()))), now);
    const int k = calls - 1;
    const qint64 at = freeAt[std::size_t(k % m_max)] + qint64(k / m_max) * (m_windowMs + 1);
    return qMax<qint64>(0, at - now);
}

