#pragma once

#include "core/login/CompanyAddress.h"

#include <QString>

class Databases;
class PgConnection;
struct DatabaseSettings;
struct Session;

// The login's checks: the company in the registry, the company connection
// pointed at it, the operator's credentials and right to this application in
// the company database, then the session. Raises AppError with the text the
// operator sees.
class LoginService
{
public:
    LoginService(Databases &databases, Session &session);
    // Over connections of the caller's own (a thread's, say): the company
    // connection is pointed at the company's database.
    LoginService(PgConnection &registry, PgConnection &company, const DatabaseSettings &settings, Session &session);

    void logIn(const QString &company, const QString &user, const QString &password,
               const QString &applicationTitle);
    // The company's registry row, as the login above reads it first.
    CompanyAddress find(const QString &company);
    // The same with the company's registry row already read (a round reads
    // every company's at once): the registry is not asked again.
    void logIn(const CompanyAddress &address, const QString &company, const QString &user, const QString &password,
               const QString &applicationTitle);

    // The executable's name up to its first ".", the first letter kept as it
    // is and the rest in lower case: the name the company registers us under.
    static QString applicationTitle(const QString &executablePath);
    // SHA-256 of the UTF-8 bytes as 64 lower-case hexadecimal digits.
    static QString sha256Hex(const QString &text);

private:
    QString checkOperator(const QString &user, const QString &password, bool hashed);
    QString checkApplicationRights(const QString &user, const QString &title);
    void fillSession(const QString &user, const QString &password, const QString &database, const QString &role,
                     const QString &workPoint);

    PgConnection &m_registry;
    PgConnection &m_company;
    const DatabaseSettings &m_settings;
    Session &m_session;
};
