/*
 * Turns a failed statement's error into the program's exceptions, and lets a caller step through a
 * result that is either still coming from the server or already copied into the shared Stream.
 * While the query is live, next() reads straight from it. Once keepTheRest() has drained the query
 * into rest, next() walks those records instead and raises any stored error only after the last
 * one. A result read either way therefore ends with the same error at the same point. Each read
 * that may block on the server sits inside a StopSignal::Waiting, so a stop and the statement
 * watch can see it.
 */
#include "core/db/Rows.h"

#include "core/common/DatabaseUnavailable.h"
#include "core/common/RunStopped.h"
#include "core/db/DatabaseError.h"
#include "core/db/PgConnection.h"
#include "core/db/StopSignal.h"

void raiseStatementError(const QSqlError &error, const StopSignal *signal)
{
    const QString state = error.nativeErrorCode();
    const bool stopped = signal && signal->stopped;
    // No SQLSTATE: libpq's own report of a connection that broke; class 08
    // and the administrator's shutdowns (57P01-57P03) end the session too.
    const bool sessionGone = state.isEmpty() || state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("57P"));
    // Cancelled for a stop (query_canceled), or its session abandoned for it.
    if (stopped && (state == QLatin1String("57014") || sessionGone))
        throw RunStopped();
    if (sessionGone && signal && signal->abandoned == StopSignal::Abandoned::NoAnswer)
        throw DatabaseUnavailable(QStringLiteral("Serverul bazei de date nu a raspuns in %1 s; legatura cu el a fost abandonata "
                                                 "si ce era in curs nu s-a terminat.")
                                      .arg(signal->answerTimeoutMs / 1000));
    if (sessionGone)
        throw DatabaseUnavailable(databaseMessage(error));
    throw DatabaseError(databaseMessage(error), state);
}

static bool endedWithError(const QSqlQuery &query)
{
    return query.lastError().type() != QSqlError::NoError;
}

// Calling it again after the first time does nothing.
void Rows::Stream::keepTheRest()
{
    if (kept)
        return;
    if (query.isActive()) {
        for (;;) {
            bool more = false;
            {
                const StopSignal::Waiting waiting(signal);
                more = query.next();
            }
            if (!more)
                break;
            rest.append(query.record());
        }
        // A query that ran out of rows without an error leaves failure as NoError, so next() ends
        // quietly.
        if (endedWithError(query))
            failure = query.lastError();
    }
    kept = true;
}

// Clears the connection's flag, so its cached statement can be handed out again once no rows hold
// it.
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
        // The next rows may still be on their way: the wait is watched as a
        // statement's is.
        bool more = false;
        {
            const StopSignal::Waiting waiting(s.signal);
            more = s.query.next();
        }
        if (more)
            return true;
        if (endedWithError(s.query))
            raiseStatementError(s.query.lastError(), s.signal.get());
        return false;
    }
    // at starts at -1, so the first call gives row 0. With two kept rows, the calls return true,
    // true, then false or the stored error.
    if (++s.at < s.rest.size())
        return true;
    // Clamping keeps repeated calls past the end from growing at, and current() returns an empty
    // record.
    s.at = s.rest.size();
    if (s.failure.type() != QSqlError::NoError)
        raiseStatementError(s.failure, s.signal.get());
    return false;
}
