#include "core/baselinker/RequestLimiter.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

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
    m_max = maxRequests;
    m_windowMs = windowMs;
}

bool RequestLimiter::acquire(const std::function<bool()> &stopped)
{
    for (;;) {
        if (stopped && stopped())
            return false;
        if (m_max <= 0)
            return true;
        const qint64 now = m_clock();
        while (!m_sent.empty() && m_sent.front() <= now - m_windowMs)
            m_sent.pop_front();
        if (int(m_sent.size()) < m_max) {
            m_sent.push_back(now);
            return true;
        }
        m_wait(qMin(m_sent.front() + m_windowMs - now + 1, stepMs));
    }
}

void RequestLimiter::finished()
{
    if (m_max > 0 && !m_sent.empty())
        m_sent.back() = m_clock();
}

RequestLimiter &RequestLimiter::shared()
{
    static RequestLimiter limiter(100, 60'000);
    return limiter;
}
