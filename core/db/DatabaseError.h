#pragma once

#include "core/common/AppError.h"

#include <QStringList>

// A statement the database refused, with its SQLSTATE.
class DatabaseError : public AppError
{
public:
    DatabaseError(const QString &message, QString sqlState) : AppError(message), m_sqlState(std::move(sqlState)) {}
    const QString &sqlState() const { return m_sqlState; }
    // A refusal that the next statement of the same kind meets as well: no
    // right to the table, a read-only database, a full disk, a table or
    // function missing.
    bool permanent() const
    {
        static const QStringList codes{QStringLiteral("42501"), QStringLiteral("25006"), QStringLiteral("53100"),
                                       QStringLiteral("42P01"), QStringLiteral("42703"), QStringLiteral("42883")};
        return codes.contains(m_sqlState);
    }

    // A refusal for the moment, not for the statement: a lock another
    // session held past the lock time-out, a deadlock, a serialization
    // failure. The same statement may pass later.
    bool transient() const
    {
        static const QStringList codes{QStringLiteral("55P03"), QStringLiteral("40P01"), QStringLiteral("40001")};
        return codes.contains(m_sqlState);
    }

private:
    QString m_sqlState;
};
