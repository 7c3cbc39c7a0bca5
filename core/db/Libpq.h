#pragma once

#include <QList>
#include <QSqlRecord>
#include <QString>

#include "core/db/SqlParams.h"

#include <libpq-fe.h>

#include <memory>

class QSqlDatabase;
class QVariant;

// libpq as the QPSQL driver brought it in when its first connection opened:
// the program takes the few functions it needs from it then rather than
// linking libpq itself, which would load libpq and its TLS, Kerberos and
// LDAP libraries at every start. Where a function cannot be had, each says
// what a session without it would.
namespace Libpq {

// The session of an open QPSQL connection; null when there is none.
PGconn *connectionOf(const QSqlDatabase &db);
// Whether the driver's handle is a libpq session ("pg_conn*" in Qt 6, or "PGconn*").
bool holdsConnection(const QVariant &handle);
ConnStatusType status(const PGconn *conn);
PGTransactionStatusType transactionStatus(const PGconn *conn);
// Inside a transaction block that has not failed.
bool inOpenTransaction(const PGconn *conn);
int backendPid(const PGconn *conn);
int socketOf(const PGconn *conn);
// The server's notices go nowhere: the program says in its own lines what happened.
void quietNotices(const QSqlDatabase &db);

// One statement whose values travel apart from its text, as the protocol's
// parameters: each :name becomes its $n, every value goes as text, and the
// copies made of them are wiped once sent.
class Result
{
public:
    // False when this libpq lacks what the call needs.
    static bool available();
    static Result exec(PGconn *conn, const QString &sql, const SqlParams &params);

    bool hasRows() const;
    // The rows whole, every column as text.
    QList<QSqlRecord> rows() const;
    QString sqlState() const;
    // The server's message, or the session's when no result came.
    QString message() const;

private:
    Result(PGconn *conn, PGresult *result);
    PGconn *m_conn;
    std::shared_ptr<PGresult> m_result;
};

} // namespace Libpq
