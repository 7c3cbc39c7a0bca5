#include "core/db/SessionLock.h"

#include "core/common/AppError.h"
#include "core/db/DatabaseError.h"
#include "core/db/PgConnection.h"
#include "core/db/Transaction.h"

using namespace Qt::StringLiterals;

SessionLock::SessionLock(PgConnection &connection, qint64 key, Mode mode) : m_connection(connection), m_key(key), m_mode(mode) {}

SessionLock::SessionLock(PgConnection &connection, QString text)
    : m_connection(connection), m_text(claimPrefix() + text), m_mode(Mode::Exclusive)
{
}

SessionLock::~SessionLock()
{
    try {
        release();
    } catch (...) {
        // A session that cannot be asked any more has let its locks go or
        // will with its end.
    }
}

// The key's expression in a statement: the value itself, or the server's
// hash of the text; either way a parameter.
QString SessionLock::keySql() const
{
    return m_text.isEmpty() ? u":key"_s : u"hashtextextended(:key, 0)"_s;
}

void SessionLock::taken()
{
    m_session = m_connection.sessionNumber();
    m_kept = true;
}

bool SessionLock::tryTake()
{
    const QString function = m_mode == Mode::Shared ? u"pg_try_advisory_lock_shared"_s : u"pg_try_advisory_lock"_s;
    Rows q = m_connection.write(u"select %1(%2)"_s.arg(function, keySql()),
                                {{u":key"_s, m_text.isEmpty() ? QVariant(m_key) : QVariant(m_text)}});
    if (!q.next() || !q.value(0).toBool())
        return false;
    taken();
    return true;
}

void SessionLock::take()
{
    const QString function = m_mode == Mode::Shared ? u"pg_advisory_lock_shared"_s : u"pg_advisory_lock"_s;
    m_connection.write(u"select %1(%2)"_s.arg(function, keySql()), {{u":key"_s, m_text.isEmpty() ? QVariant(m_key) : QVariant(m_text)}});
    taken();
}

bool SessionLock::takeWithin(qint64 ms)
{
    const QString function = m_mode == Mode::Shared ? u"pg_advisory_lock_shared"_s : u"pg_advisory_lock"_s;
    try {
        // The time-out of this transaction alone; the lock outlives it, as
        // a session's advisory lock does.
        Transaction transaction(m_connection);
        m_connection.write(u"select set_config('lock_timeout', :ms, true)"_s, {{u":ms"_s, QString::number(qMax<qint64>(ms, 1))}});
        m_connection.write(u"select %1(%2)"_s.arg(function, keySql()), {{u":key"_s, m_text.isEmpty() ? QVariant(m_key) : QVariant(m_text)}});
        // Granted: the session holds it whatever the commit's answer, and
        // release() or the session's end lets it go.
        taken();
        transaction.commit();
    } catch (const DatabaseError &e) {
        if (e.sqlState() == QLatin1String("55P03"))   // lock_not_available: the time ran out
            return false;
        throw;
    }
    return true;
}

bool SessionLock::watchForAbandon(PgConnection &connection)
{
    try {
        connection.write(u"select set_config('client_connection_check_interval', '1000', false)"_s);
        return true;
    } catch (const DatabaseError &) {
        return false;
    }
}

bool SessionLock::held() const
{
    return m_session != 0 && m_connection.isConnected() && m_connection.sessionNumber() == m_session;
}

bool SessionLock::keep()
{
    if (held())
        return true;
    if (!m_kept)
        return false;
    m_kept = tryTake();
    return m_kept;
}

void SessionLock::release()
{
    m_kept = false;
    if (!held()) {
        m_session = 0;
        return;
    }
    m_session = 0;
    const QString function = m_mode == Mode::Shared ? u"pg_advisory_unlock_shared"_s : u"pg_advisory_unlock"_s;
    m_connection.write(u"select %1(%2)"_s.arg(function, keySql()), {{u":key"_s, m_text.isEmpty() ? QVariant(m_key) : QVariant(m_text)}});
}
