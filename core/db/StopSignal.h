#pragma once

#include "core/common/StopToken.h"
#include "core/db/ConnectionSettings.h"

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

// What a connection shares with the work's stop and with the watch that
// bounds every wait for the server: the stop of the work whose statements
// the session serves now, the wait in progress (since when, whether it was
// stopped), the server process serving the session, and the session's
// socket, which the watch shuts down to abandon a session that will not
// answer.
//
// Each wait for the server hangs a wake-up on the work's stop for as long
// as it lasts. A stop that comes meanwhile has the server cancel the
// statement, once, over a second connection made with the very settings of
// the session (TLS and its verification included), as pg_cancel_backend of
// the session's server process (libpq's own cancel request would open a
// connection without TLS and send the session's key in clear text). A wait
// the cancel does not end within StatementWatch::stopGraceMs has its session
// abandoned, and the server is asked once more to cancel what it runs.
// Either way the session is then known: it still serves (the statement was
// cancelled and did nothing), or it is gone. A wait whose server ends what
// a client gone left behind (SessionLock::watchForAbandon) may rather be
// abandoned at the stop itself, with no cancel: its session is then gone.
struct StopSignal : std::enable_shared_from_this<StopSignal>
{
    enum class Abandoned { No, NoAnswer, Stopped };
    enum class OnStop { CancelFirst, Abandon };

    static qint64 nowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // How long the cancel's own connection may take to open.
    static constexpr int cancelConnectSeconds = 3;

    std::atomic_bool stopped{false};         // the wait in progress, or the last one, was stopped
    std::atomic<qint64> stoppedAtMs{0};
    std::atomic_int backendPid{0};           // 0 while no session is open
    std::atomic_bool inStatement{false};
    std::atomic<qint64> waitingSinceMs{0};   // when the wait for the server's answer began; 0 while none
    std::atomic_int answerTimeoutMs{0};      // 0: the wait has no bound
    std::atomic<Abandoned> abandoned{Abandoned::No};
    std::atomic<OnStop> onStop{OnStop::CancelFirst};

    // The stop of the work the session serves from now on.
    void setStop(const StopToken &stop);
    StopToken stop();
    // Whether that work was stopped: then nothing more is sent for it.
    bool stopAsked() { return stop().isStopped(); }

    // On the connection's thread, for as long as it waits for the server:
    // the watch sees the wait from its beginning to the object's end,
    // however the wait ends, and the work's stop reaches it. A null signal
    // marks nothing.
    class Waiting
    {
    public:
        explicit Waiting(const std::shared_ptr<StopSignal> &signal);
        ~Waiting();
        Waiting(const Waiting &) = delete;
        Waiting &operator=(const Waiting &) = delete;

    private:
        StopSignal *m_signal;
        StopToken::WakeUp m_wake;
    };

    // The stop of a piece of work, the bound of each of its waits for the
    // server's answer (0: none) and what a stop does to a wait, for as long
    // as the object lives; then what held before holds again.
    class Scope
    {
    public:
        Scope(std::shared_ptr<StopSignal> signal, const StopToken &stop, int answerMs, OnStop onStop);
        Scope(Scope &&other) noexcept;
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
        Scope &operator=(Scope &&) = delete;

    private:
        std::shared_ptr<StopSignal> m_signal;
        StopToken m_stopBefore;
        int m_answerMsBefore = 0;
        OnStop m_onStopBefore = OnStop::CancelFirst;
    };

    // The session's socket (a duplicate the connection owns, so that its
    // number is never another's while kept here), set when a session opens
    // and released before it closes.
    void keepSocket(qintptr socket);
    void releaseSocket();
    // The settings the open session was made with, for the cancel's own
    // connection to the same server; kept as the session opens.
    void keepSettings(const ConnectionSettings &settings);
    // Shuts the session's socket down in both directions, if any is kept:
    // the wait on it ends at once with the connection lost.
    void abandon(Abandoned why);
    // A stopped wait the first cancel did not end (it came before the
    // statement, or the statement caught it): the server is asked once
    // more as the session is abandoned, so that the statement ends there
    // too, and so does a wait that a socket's shutdown does not end (Wine's).
    void cancelOnceMore();

private:
    // The stop reaching wait number wait, from the thread that asked it.
    void stopWait(quint64 wait);
    void sendCancel(quint64 wait);

    std::atomic<quint64> m_waits{0};   // numbers the waits, the one in progress last
    std::mutex m_mutex;                // guards the three below
    qintptr m_socket = -1;
    ConnectionSettings m_settings;
    StopToken m_stop;
};
