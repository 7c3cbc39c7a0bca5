#pragma once

#include "core/db/ConnectionSettings.h"

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <mutex>

// What a connection shares with whoever may stop its work from another
// thread, and with the watch that bounds every wait for the server: the
// stop itself, the server process serving the session, whether the
// connection waits for the server and since when, and the session's socket,
// which the watch shuts down to abandon a session that will not answer.
struct StopSignal
{
    enum class Abandoned { No, NoAnswer, Stopped };

    static qint64 nowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    std::atomic_bool stopped{false};
    std::atomic<qint64> stoppedAtMs{0};
    std::atomic_int backendPid{0};      // 0 while no session is open
    std::atomic_bool inStatement{false};
    std::atomic<qint64> waitingSinceMs{0};   // when the wait for the server's answer began; 0 while none
    std::atomic_int answerTimeoutMs{0};      // 0: the wait has no bound
    std::atomic<Abandoned> abandoned{Abandoned::No};

    // From any thread, as often as wanted: the first time counts. The
    // statement watch then bounds the statement that runs, if any, by the
    // stop's grace.
    void stop();
    // On the connection's thread, for as long as it waits for the server:
    // the watch sees the wait from its beginning to the object's end,
    // however the wait ends. A null signal marks nothing.
    class Waiting
    {
    public:
        explicit Waiting(StopSignal *signal);
        ~Waiting()
        {
            if (m_signal) {
                m_signal->inStatement = false;
                m_signal->waitingSinceMs = 0;
            }
        }
        Waiting(const Waiting &) = delete;
        Waiting &operator=(const Waiting &) = delete;

    private:
        StopSignal *m_signal;
    };

    // The session's socket (a duplicate the connection owns, so that its
    // number is never another's while kept here), set when a session opens
    // and released before it closes.
    void keepSocket(qintptr socket);
    void releaseSocket();
    // The settings the open session was made with, for the cancel's own
    // connection to the same server; kept as the session opens.
    void keepSettings(const ConnectionSettings &settings);
    ConnectionSettings sessionSettings();
    // Shuts the session's socket down in both directions, if any is kept:
    // the wait on it ends at once with the connection lost.
    void abandon(Abandoned why);

private:
    std::mutex m_socketMutex;   // guards the two below
    qintptr m_socket = -1;
    ConnectionSettings m_settings;
};
