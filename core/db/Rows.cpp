#include "core/db/Rows.h"

#include "core/common/DatabaseUnavailable.h"
#include "core/common/RunStopped.h"
#include "core/db/DatabaseError.h"
#include "core/db/PgConnection.h"
#include "core/db/StopSignal.h"

void raiseStatementError(const QSqlError &error, bool stopped)
{
    const QString state = error.nativeErrorCode();
    if (stopped && state == QLatin1String("57014"))   // query_canceled
        throw RunStopped();
    // No SQLSTATE: libpq's own report of a connection that broke; class 08
    // and the administrator's shutdowns (57P01-57P03) end the session too.
    if (state.isEmpty() || state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("57P")))
        throw DatabaseUnavailable(databaseMessage(error));
    throw DatabaseError(databaseMessage(error), state);
}

static bool endedWithError(const QSqlQuery &query)
{
    return query.lastError().type() != QSqlError::NoError;
}

void Rows::Stream::keepTheRest()
{
    if (kept)
        return;
    if (query.isActive()) {
        while (query.next())
            rest.append(query.record());
        if (endedWithError(query))
            failure = query.lastError();
    }
    kept = true;
}

Rows::Stream::~Stream()
{
    if (lent)
        *lent = false;
}

bool Rows::next()
{
    if (!m_stream)
        return false;
    Stream &s = *m_stream;
    if (!s.kept) {
        if (s.query.next())
            return true;
        if (endedWithError(s.query))
            raiseStatementError(s.query.lastError(), s.signal && s.signal->stopped);
        return false;
    }
    if (++s.at < s.rest.size())
        return true;
    s.at = s.rest.size();
    if (s.failure.type() != QSqlError::NoError)
        raiseStatementError(s.failure, s.signal && s.signal->stopped);
    return false;
}
