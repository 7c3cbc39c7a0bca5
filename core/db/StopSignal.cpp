#include "core/db/StopSignal.h"

#include "core/common/AppError.h"
#include "core/db/PgConnection.h"
#include "core/db/StatementWatch.h"

#include <QThreadPool>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

void StopSignal::setStop(const StopToken &stop)
{
    const std::lock_guard lock(m_mutex);
    m_stop = stop;
}

StopToken StopSignal::stop()
{
    const std::lock_guard lock(m_mutex);
    return m_stop;
}

StopSignal::Scope::Scope(std::shared_ptr<StopSignal> signal, const StopToken &stop, int answerMs, OnStop onStop)
    : m_signal(std::move(signal)), m_stopBefore(m_signal->stop()), m_answerMsBefore(m_signal->answerTimeoutMs),
      m_onStopBefore(m_signal->onStop)
{
    m_signal->setStop(stop);
    m_signal->answerTimeoutMs = answerMs;
    m_signal->onStop = onStop;
}

StopSignal::Scope::Scope(Scope &&other) noexcept
    : m_signal(std::move(other.m_signal)), m_stopBefore(other.m_stopBefore), m_answerMsBefore(other.m_answerMsBefore),
      m_onStopBefore(other.m_onStopBefore)
{
}

StopSignal::Scope::~Scope()
{
    if (!m_signal)
        return;
    m_signal->setStop(m_stopBefore);
    m_signal->answerTimeoutMs = m_answerMsBefore;
    m_signal->onStop = m_onStopBefore;
}

StopSignal::Waiting::Waiting(const std::shared_ptr<StopSignal> &signal) : m_signal(signal.get())
{
    if (!m_signal)
        return;
    const qint64 now = nowMs();
    m_signal->stopped = false;
    m_signal->stoppedAtMs = 0;
    const quint64 wait = ++m_signal->m_waits;
    m_signal->waitingSinceMs = now;
    m_signal->inStatement = true;
    if (const int timeoutMs = m_signal->answerTimeoutMs; timeoutMs > 0)
        StatementWatch::instance().due(now + timeoutMs);
    // Called at once when the work is already stopped.
    m_wake = m_signal->stop().onStop([weak = std::weak_ptr<StopSignal>(signal), wait] {
        if (const std::shared_ptr<StopSignal> s = weak.lock())
            s->stopWait(wait);
    });
}

StopSignal::Waiting::~Waiting()
{
    if (!m_signal)
        return;
    m_wake = {};
    m_signal->inStatement = false;
    m_signal->waitingSinceMs = 0;
}

void StopSignal::stopWait(quint64 wait)
{
    if (m_waits != wait || !inStatement)
        return;
    stoppedAtMs = nowMs();
    stopped = true;
    // A wait that a socket's shutdown does not end (Wine's) is cancelled
    // by the watch once the grace is over.
    StatementWatch::instance().due(std::max<qint64>(stoppedAtMs, waitingSinceMs) + StatementWatch::stopGraceMs);
    if (onStop == OnStop::Abandon)
        abandon(Abandoned::Stopped);
    else if (backendPid > 0)
        QThreadPool::globalInstance()->start([self = shared_from_this(), wait] { self->sendCancel(wait); });
}

void StopSignal::cancelOnceMore()
{
    if (stopped && inStatement && backendPid > 0)
        QThreadPool::globalInstance()->start([self = shared_from_this(), wait = quint64(m_waits)] { self->sendCancel(wait); });
}

// Made, used and closed on a thread of the pool, under a name of its own.
// A server that does not let it in (at its limit, a rule refusing it, no
// answer) is given up on soon: the statement watch then abandons the
// session once the stop's grace is over.
void StopSignal::sendCancel(quint64 wait)
{
    ConnectionSettings settings;
    {
        const std::lock_guard lock(m_mutex);
        settings = m_settings;
    }
    settings.connectTimeoutSeconds = cancelConnectSeconds;
    settings.answerTimeoutSeconds = cancelConnectSeconds;
    try {
        PgConnection connection(PgConnection::uniqueName(QStringLiteral("cancel")), settings);
        // Only the wait that was stopped: the session may serve another by now.
        if (const int pid = backendPid; pid > 0 && m_waits == wait && inStatement)
            connection.write(QStringLiteral("select pg_cancel_backend(:pid)"), {{QStringLiteral(":pid"), pid}});
    } catch (const AppError &) {
    }
}

void StopSignal::keepSocket(qintptr socket)
{
    const std::lock_guard lock(m_mutex);
#ifdef Q_OS_WIN
    m_socket = socket;
#else
    if (m_socket >= 0)
        ::close(int(m_socket));
    m_socket = socket >= 0 ? ::dup(int(socket)) : -1;
#endif
}

void StopSignal::releaseSocket()
{
    const std::lock_guard lock(m_mutex);
#ifndef Q_OS_WIN
    if (m_socket >= 0)
        ::close(int(m_socket));
#endif
    m_socket = -1;
}

void StopSignal::abandon(Abandoned why)
{
    const std::lock_guard lock(m_mutex);
    if (m_socket < 0)
        return;
    Abandoned none = Abandoned::No;
    abandoned.compare_exchange_strong(none, why);
#ifdef Q_OS_WIN
    ::shutdown(SOCKET(m_socket), SD_BOTH);
#else
    ::shutdown(int(m_socket), SHUT_RDWR);
#endif
}

void StopSignal::keepSettings(const ConnectionSettings &settings)
{
    const std::lock_guard lock(m_mutex);
    m_settings = settings;
}
