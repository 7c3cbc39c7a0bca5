/*
 * Carries out one login over two PostgreSQL connections: the registry gives the company's server
 * and database, the company connection is pointed there, and the operator's password and right to
 * the application are checked before the session is filled. The public logIn looks the company up
 * through Registry, then calls the overload that takes the registry row; callers that already hold
 * the row call that overload directly. The company connection gets its settings before any company
 * query runs. Session fields other than companyName are written only after both checks pass. A
 * failure of either connection is rethrown as DatabaseUnavailable, with that connection's host,
 * port and database put in front of the message.
 */
#include "core/login/LoginService.h"

#include "core/common/DatabaseUnavailable.h"
#include "core/login/PasswordRefused.h"

#include "core/common/AppError.h"
#include "core/db/Databases.h"
#include "core/login/Registry.h"
#include "core/login/Session.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QSqlQuery>

using namespace Qt::Literals::StringLiterals;

// Takes the registry and company connections out of databases. The connections and the session are
// held by reference, so they must outlive the service.
LoginService::LoginService(Databases &databases, Session &session)
    : LoginService(databases.registry, databases.company, databases.settings(), session)
{
}

LoginService::LoginService(PgConnection &registry, PgConnection &company, const DatabaseSettings &settings, Session &session)
    : m_registry(registry), m_company(company), m_settings(settings), m_session(session)
{
}

QString LoginService::applicationTitle(const QString &executablePath)
{
    // Example: "C:/bin/STOCURI.app.exe" has the file name "STOCURI.app.exe", which is cut at its
    // first dot to "STOCURI" and returned as "Stocuri".
    QString name = QFileInfo(executablePath).fileName();
    const int dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    // A file name that starts with a dot, such as ".exe", is empty here and is returned as it is.
    if (name.isEmpty())
        return name;
    // Only the first character keeps its case, so "PoS" becomes "Pos".
    return name.left(1) + name.mid(1).toLower();
}

QString LoginService::sha256Hex(const QString &text)
{
    // toHex gives lower-case digits, two for each of the digest's 32 bytes. Hex digits are ASCII,
    // so Latin-1 decoding is enough.
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Returns the operator's work point. With hashed set, the stored password is compared with the
// SHA-256 hex of the typed one; otherwise it is compared with the typed text.
QString LoginService::checkOperator(const QString &user, const QString &password, bool hashed)
{
    // The password (or its hash) goes apart from the statement's text, so
    // that no error or log of the server can show it.
    if (password.contains(QChar(0)))
        throw AppError(QStringLiteral("Parola contine caracterul NUL, pe care o parola nu il poate avea; nu s-a trimis."));
    // User and password are matched in one statement, so at this point a wrong user and a wrong
    // password look the same; the count below tells them apart.
    Rows q = m_company.readSecretly(QStringLiteral("select *\n"
                                                   "from emitent\n"
                                                   "where emitent = :pEmitent\n"
                                                   "  and operator_parola = :pP ;"),
                                    {{u":pEmitent"_s, user}, {u":pP"_s, hashed ? sha256Hex(password) : password}});
    if (!q.next()) {
        // Whether the company has the operator at all, for the runs without
        // a window: a wrong password there is not someone else's company.
        Rows known = m_company.read(QStringLiteral("select count(*) from emitent where emitent = :pEmitent"), {{u":pEmitent"_s, user}});
        // A count above zero means the user exists and only the password failed. PasswordRefused
        // is a subclass of AppError, so callers can tell this case from an unknown user, although
        // both carry the same text.
        if (known.next() && known.value(0).toInt() > 0)
            throw PasswordRefused(QStringLiteral("User, Password eronate"));
        throw AppError(QStringLiteral("User, Password eronate"));
    }
    return q.value(QStringLiteral("eu_punct_lucru")).toString();
}

// Refuses in two steps. First, the title must be an active aplicatie_mob row, compared without
// regard to case. Then the user must hold a grant for it in aplicatie_mob_emitent, and the grant's
// rol is returned.
QString LoginService::checkApplicationRights(const QString &user, const QString &title)
{
    Rows registered = m_company.read(QStringLiteral("select *\n"
                                                                   "from aplicatie_mob\n"
                                                                   "where lower(aplicatie_mob) = lower(:pAplicatieMob)\n"
                                                                   "  and activ ;"),
                                                    {{u":pAplicatieMob"_s, title}}, true);
    if (!registered.next())
        throw AppError(QStringLiteral("Aplicatia ") + title + QStringLiteral(" nu este inregistrata"));

    Rows granted = m_company.read(QStringLiteral("select *\n"
                                                                "from aplicatie_mob_emitent\n"
                                                                "where emitent = :pEmitent\n"
                                                                "  and lower(aplicatie_mob) = lower(:pAplicatieMob) ;"),
                                                 {{u":pEmitent"_s, user}, {u":pAplicatieMob"_s, title}}, true);
    if (!granted.next())
        throw AppError(QStringLiteral("User fara drept pe aplicatia ") + title);
    return granted.value(QStringLiteral("rol")).toString();
}

void LoginService::fillSession(const QString &user, const QString &password, const QString &database,
                               const QString &role, const QString &workPoint)
{
    m_session.user = user;
    m_session.password = password;
    m_session.database = database;
    m_session.role = role;
    m_session.workPoint = workPoint;
    Rows eu = m_company.read(QStringLiteral("select *, REGEXP_REPLACE(cod_cci,'[^0-9]','','g') as cod_cci_num\n"
                                                           "from eu ;"),
                                            {}, true);
    // An empty eu table leaves jasIp empty.
    m_session.jasIp = eu.next() ? eu.value(QStringLiteral("jas_ip")).toString() : QString();
    m_session.jasProtocol = m_session.jasIp.contains(QStringLiteral("8080")) ? QStringLiteral("http") : QStringLiteral("https");
}

void LoginService::logIn(const QString &company, const QString &user, const QString &password,
                         const QString &applicationTitle)
{
    // Set before the lookup, so the name is in the session even when the registry does not know
    // the company.
    m_session.companyName = company;
    logIn(find(company), company, user, password, applicationTitle);
}

CompanyAddress LoginService::find(const QString &company)
{
    // Registry::find raises CompanyNotFound for an unknown name, and that passes through. Only
    // DatabaseUnavailable is caught here, so the registry's host, port and database can be put in
    // front of its message.
    try {
        return Registry(m_registry).find(company);
    } catch (const DatabaseUnavailable &e) {
        throw DatabaseUnavailable(QStringLiteral("Legatura cu registrul firmelor (%1:%2, baza %3) a esuat: ")
                                      .arg(m_registry.settings().host, QString::number(m_registry.settings().port), m_registry.settings().database)
                                  + e.message());
    }
}

void LoginService::logIn(const CompanyAddress &row, const QString &company, const QString &user,
                         const QString &password, const QString &applicationTitle)
{
    // Set again here for callers that come straight to this overload.
    m_session.companyName = company;
    // The registry row's address is laid over the installation's company settings. The connection
    // is repointed before any check, and it stays repointed even when a check fails.
    const ConnectionSettings settings = row.settingsFrom(m_settings.company);
    m_company.setSettings(settings);

    try {
        // Only a pw_hash_type of exactly "HashSHA2" makes the typed password get hashed; any other
        // value compares it as typed.
        const QString workPoint = checkOperator(user, password, row.hashType == QStringLiteral("HashSHA2"));
        const QString role = checkApplicationRights(user, applicationTitle);
        fillSession(user, password, row.database, role, workPoint);
        m_session.server = QStringLiteral("%1:%2").arg(row.host, QString::number(row.port));
        m_session.companyDatabase = settings;
    } catch (const DatabaseUnavailable &e) {
        // Other AppErrors, such as a refused password, pass through unchanged. Only connection
        // failures get the company's name and address added.
        throw DatabaseUnavailable(QStringLiteral("Legatura cu baza de date a firmei %1 (%2:%3, baza %4) a esuat: ")
                                      .arg(company, row.host, QString::number(row.port), row.database)
                                  + e.message());
    }
}
