#pragma once

#include <QtGlobal>

#include <functional>
#include <mutex>
#include <vector>

// Keeps calls within BaseLinker's request limit: no more than maxRequests in
// any window, counted as the server counts them, from each call's arrival.
// The program makes one for each token and hands it to every client that
// calls with that token, on any number of threads. acquire() waits (the
// event loop running on) until a request may go, or until the caller's stop
// is asked for, and hands out a Permit that stands for that one call. The
// clock and the wait are replaceable.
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
    using Wait = std::function<void(qint64 ms)>;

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

    RequestLimiter(int maxRequests, qint64 windowMs, Clock clock = {}, Wait wait = {});
    RequestLimiter(const RequestLimiter &) = delete;
    RequestLimiter &operator=(const RequestLimiter &) = delete;

    void setLimit(int maxRequests, qint64 windowMs);
    // Waits until a request may go and counts it: a permit that holds its
    // slot. An empty permit, counting nothing, once stopped() says so; it is
    // asked at least every stepMs.
    Permit acquire(const std::function<bool()> &stopped = {});
    // Counts a call that has gone out already (one the network layer sent
    // again by itself), whatever room the window has: a permit as acquire()
    // gives, without the wait.
    Permit countSent();
    static constexpr qint64 stepMs = 200;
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
    void dropExpired(qint64 now);

    int m_max;
    qint64 m_windowMs;
    Clock m_clock;
    Wait m_wait;
    std::vector<Slot> m_slots;
    quint64 m_nextId = 1;
    mutable std::mutex m_mutex;   // guards the limit and the slots
};
