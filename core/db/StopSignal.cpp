#include "core/db/StopSignal.h"

#include "core/db/StatementWatch.h"

#include <limits>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

void StopSignal::stop()
{
    qint64 never = 0;
    const qint64 now = nowMs();
    stoppedAtMs.compare_exchange_strong(never, now);
    stopped = true;
    if (inStatement)
        StatementWatch::instance().due(std::max<qint64>(stoppedAtMs, waitingSinceMs) + StatementWatch::stopGraceMs);
}

StopSignal::Waiting::Waiting(StopSignal *signal) : m_signal(signal)
{
    if (!m_signal)
        return;
    const qint64 now = nowMs();
    m_signal->waitingSinceMs = now;
    m_signal->inStatement = true;
    qint64 due = std::numeric_limits<qint64>::max();
    if (const int timeoutMs = m_signal->answerTimeoutMs; timeoutMs > 0)
        due = now + timeoutMs;
    if (m_signal->stopped)
        due = std::min(due, now + StatementWatch::stopGraceMs);
    if (due != std::numeric_limits<qint64>::max())
        StatementWatch::instance().due(due);
}

void StopSignal::keepSocket(qintptr socket)
{
    const std::lock_guard lock(m_socketMutex);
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
    const std::lock_guard lock(m_socketMutex);
#ifndef Q_OS_WIN
    if (m_socket >= 0)
        ::close(int(m_socket));
#endif
    m_socket = -1;
}

void StopSignal::abandon(Abandoned why)
{
    const std::lock_guard lock(m_socketMutex);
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
    const std::lock_guard lock(m_socketMutex);
    m_settings = settings;
}

ConnectionSettings StopSignal::sessionSettings()
{
    const std::lock_guard lock(m_socketMutex);
    return m_settings;
}
