#pragma once

#include "core/common/AppError.h"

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

private:
    QString m_sqlState;
};
