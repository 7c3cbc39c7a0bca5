#pragma once

#include "core/login/CompanyAddress.h"

#include <QList>
#include <QPair>
#include <QString>

class PgConnection;

// The company registry's statements: where a company's database is, every
// company with its address, the servers the companies' databases are on,
// and which sessions share the round of all companies. Raises AppError.
class Registry
{
public:
    explicit Registry(PgConnection &connection) : m_connection(connection) {}

    // AppError "Companie inexistenta" when the registry has no such company.
    CompanyAddress find(const QString &company);
    // The company whose name is this one in any case (the one spelt so
    // exactly first); refused when several are and none exactly.
    CompanyAddress findInAnyCase(const QString &company);
    // Every company by name, in the name's order.
    QList<QPair<QString, CompanyAddress>> companies();
    // The distinct servers and databases of the registered companies, every one.
    QList<CompanyAddress> companyDatabases();
    // The sessions of the round's other runs (each pid, with its client's
    // address), as the server knows them; empty when none is known.
    QString roundPeers(qint64 roundKey);
    // The server process ids of the other sessions holding the round's lock.
    QList<qint64> roundPeerPids(qint64 roundKey);
    // This session's server process id.
    qint64 ownPid();

private:
    PgConnection &m_connection;
};
