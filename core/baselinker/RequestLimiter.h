#pragma once

#include <QtGlobal>

#include <deque>
#include <functional>
#include <mutex>

// Keeps calls within BaseLinker's request limit: no more than maxRequests in
// any window. The program makes one and hands it to every client it makes. acquire() waits (the event loop running
// on) until a request may go, or until the caller's stop is asked for. The
// clock and the wait are replaceable. Its calls may come from any thread: the
// work's thread acquires while the window asks timeFor().
class RequestLimiter
{
public:
    using Clock = std::function<qint64()>;          // milliseconds, monotonic
    using Wait = std::function<void(qint64 ms)>;

    RequestLimiter(int maxRequests, qint64 windowMs, Clock clock = {}, Wait wait = {});

    void setLimit(int maxRequests, qint64 windowMs);
    // Waits until a request may go and counts it: true. False, counting
    // nothing, once stopped() says so; it is asked at least every stepMs.
    bool acquire(const std::function<bool()> &stopped = {});
    static constexpr qint64 stepMs = 200;
    // The call that the last acquire() let through has come back. Its stamp
    // moves to now: the server saw it somewhere between the two, so counting
    // from the later time never lets the server see too many in its window.
    void finished();
    // How long from now the last of so many further calls would have to wait
    // at this limit: what a run's time left is at least.
    qint64 timeFor(int calls) const;

private:
    int m_max;
    qint64 m_windowMs;
    Clock m_clock;
    Wait m_wait;
    std::deque<qint64> m_sent;
    mutable std::mutex m_mutex;   // guards the limit and m_sent
};
