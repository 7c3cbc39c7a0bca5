#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

// One run's stop (a window's job, a run without a window, one company of a
// round), shared by everything of that run on any thread. Once asked, it
// stays asked until the run ends: nothing of the run clears it. What the
// run waits on at a given moment (a statement the server runs, say) hangs
// a wake-up on it for that time, which the stop calls at once, also when
// the stop came before the wake-up was hung.
class StopToken
{
    struct State
    {
        std::mutex mutex;
        std::condition_variable stoppedNow;
        bool stopped = false;
        QString why;
        quint64 lastId = 0;
        std::map<quint64, std::function<void()>> wakes;
    };

public:
    StopToken() : m_state(std::make_shared<State>()) {}

    // From any thread, as often as wanted: the first time counts. why says
    // who asked when it was not the operator ("Nolvex a primit semnalul
    // SIGTERM ..."), for the journal.
    void stop(const QString &why = QString()) const
    {
        std::map<quint64, std::function<void()>> wakes;
        {
            const std::lock_guard lock(m_state->mutex);
            if (m_state->stopped)
                return;
            m_state->stopped = true;
            m_state->why = why;
            wakes = m_state->wakes;
        }
        m_state->stoppedNow.notify_all();
        // Outside the lock: a wake-up may hang or take down another.
        for (const auto &[id, wake] : wakes)
            wake();
    }
    bool isStopped() const
    {
        const std::lock_guard lock(m_state->mutex);
        return m_state->stopped;
    }
    // Waits for the stop, no longer than ms: whether it was asked. Asleep
    // meanwhile; the stop wakes it at once.
    bool waitFor(qint64 ms) const
    {
        std::unique_lock lock(m_state->mutex);
        return m_state->stoppedNow.wait_for(lock, std::chrono::milliseconds(qMax<qint64>(0, ms)),
                                            [this] { return m_state->stopped; });
    }
    // Who asked the stop; empty for the operator (or no stop).
    QString why() const
    {
        const std::lock_guard lock(m_state->mutex);
        return m_state->why;
    }

    // Calls wake from the thread that asks the stop, for as long as the
    // returned object lives; at once, on this thread, when already asked.
    class WakeUp
    {
    public:
        WakeUp() = default;
        WakeUp(WakeUp &&other) noexcept : m_state(std::move(other.m_state)), m_id(other.m_id) {}
        WakeUp &operator=(WakeUp &&other) noexcept
        {
            release();
            m_state = std::move(other.m_state);
            m_id = other.m_id;
            return *this;
        }
        ~WakeUp() { release(); }

    private:
        friend class StopToken;
        void release()
        {
            if (const auto state = std::exchange(m_state, nullptr)) {
                const std::lock_guard lock(state->mutex);
                state->wakes.erase(m_id);
            }
        }
        std::shared_ptr<State> m_state;
        quint64 m_id = 0;
    };
    [[nodiscard]] WakeUp onStop(std::function<void()> wake) const
    {
        WakeUp hung;
        {
            const std::lock_guard lock(m_state->mutex);
            if (!m_state->stopped) {
                hung.m_state = m_state;
                hung.m_id = ++m_state->lastId;
                m_state->wakes.emplace(hung.m_id, std::move(wake));
                return hung;
            }
        }
        wake();
        return hung;
    }

private:
    std::shared_ptr<State> m_state;
};
