#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>

struct StopSignal;

// Stops the work of one connection from any thread without waiting: the
// connection refuses every statement from then on, and the statement it
// runs is cancelled by the server. The cancel goes on a thread of the
// pool, over a second connection made with the very settings of the
// session it cancels (TLS and its verification included), as pg_cancel_backend of the session's
// server process; libpq's own cancel request would open a connection
// without TLS and send the session's key in clear text. It is sent again
// while a statement that began just as the stop came is still running, and
// a cancel connection that fails is tried again; a statement the cancel
// does not end within StatementWatch::stopGraceMs has its session abandoned.
class StatementCanceller : public std::enable_shared_from_this<StatementCanceller>
{
public:
    explicit StatementCanceller(std::shared_ptr<StopSignal> signal);
    ~StatementCanceller();

    // Returns at once.
    void cancel();
    // How long the cancel keeps trying while a statement still runs.
    static constexpr int giveUpMs = 60'000;
    // How long the cancel's own connection may take to open.
    static constexpr int cancelConnectSeconds = 3;

private:
    void send();

    std::shared_ptr<StopSignal> m_signal;
    std::atomic_bool m_sending{false};
};
