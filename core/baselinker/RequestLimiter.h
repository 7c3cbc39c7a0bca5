#pragma once

#include "core/common/StopToken.h"

#include <QtGlobal>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

// Keeps calls within BaseLinker's request limit: no more than maxRequests in
// any window, counted as the server counts them, from each call's arrival.
// The program makes one for each token and hands it to every client that
// calls with that token, on any number of threads. acquire() sleeps until a
// request may go (a slot leaves the window, or a call in flight comes back),
// or until the caller's stop is asked for, and hands out a Permit that
// stands for that one call. The clock is replaceable.
//
// A call arrives at the server somewhere between its acquire() and the end
// of its Permit, so it holds its slot throughout and leaves the window a
// window's length after its own end: the limit holds however the calls of
// several threads overlap and whichever of them comes back first.
class RequestLimiter
{
public:
    // BaseLinker counts a token's calls over a minute.
    static constexpr qint64 minuteMs = 60'000;
    using Clock = std::function<qint64()>;          // milliseconds, monotonic

    // One call let through. Its slot is stamped with the time the call came
    // back when the permit ends (finished(), or when it is destroyed): every
    // path out of a call ends it, a thrown error included.
    class Permit
    {
    public:
        Permit() = default;
        Permit(Permit &&other) noexcept;
        Permit &operator=(Permit &&other) noexcept;
        Permit(const Permit &) = delete;
        Permit &operator=(const Permit &) = delete;
        ~Permit() { finished(); }

        explicit operator bool() const { return m_limiter != nullptr; }
        void finished();

    private:
        friend class RequestLimiter;
        Permit(RequestLimiter *limiter, quint64 id) : m_limiter(limiter), m_id(id) {}
        RequestLimiter *m_limiter = nullptr;
        quint64 m_id = 0;
    };

    // A limit of 0 counts nothing and lets every call go at once: a shop
    // that does not limit its callers (the stand-in, as the tests serve it).
    RequestLimiter(int maxRequests, qint64 windowMs, Clock clock = {});
    RequestLimiter(const RequestLimiter &) = delete;
    RequestLimiter &operator=(const RequestLimiter &) = delete;

    // Waits until a request may go and counts it: a permit that holds its
    // slot. An empty permit, counting nothing, once the stop is asked.
    Permit acquire(const StopToken &stop = {});
    // A permit if a request may go now; else an empty one, and in waitMs
    // how long until a slot leaves the window (-1: not before a call in
    // flight comes back).
    Permit tryAcquire(qint64 *waitMs);
    // Counts a call that has gone out already (one the network layer sent
    // again by itself), whatever room the window has: a permit as acquire()
    // gives, without the wait.
    Permit countSent();
    // How long from now the last of so many further calls would have to wait
    // at this limit: what a run's time left is at least.
    qint64 timeFor(int calls) const;

private:
    struct Slot
    {
        quint64 id;
        qint64 stamp;      // when it was let through, then when it came back
        bool inFlight;     // holds its slot whatever the time
    };
    void finish(quint64 id);
    Permit take(qint64 *waitMs);   // under m_mutex
    void dropExpired(qint64 now);

    const int m_max;
    const qint64 m_windowMs;
    Clock m_clock;
    std::vector<Slot> m_slots;
    quint64 m_nextId = 1;
    mutable std::mutex m_mutex;   // guards the slots
    std::condition_variable m_changed;   // a slot came back or a stop came
};
