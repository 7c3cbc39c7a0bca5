#include "core/login/LoginRunner.h"

#include "core/db/Databases.h"
#include "core/login/LoginService.h"
#include "core/login/Session.h"

#include <QMetaObject>

LoginRunner::LoginRunner(Databases &databases, Session &session, QObject *parent)
    : QObject(parent), m_databases(databases), m_session(session), m_thread(QStringLiteral("Nolvex login"))
{
}

LoginRunner::~LoginRunner() = default;

// The checks run over connections of their own, made from the program's
// connections' settings as they are now and closed once the checks end.
quint64 LoginRunner::start(const QString &company, const QString &user, const QString &password,
                           const QString &applicationTitle)
{
    m_running = m_thread.post([this, registry = m_databases.registry.settings(), companyDb = m_databases.company.settings(),
                               settings = m_databases.settings(), company, user, password, applicationTitle](quint64 job) {
        LoginOutcome outcome;
        outcome.job = job;
        {
            PgConnection ownRegistry(PgConnection::uniqueName(QStringLiteral("login-registry")), registry);
            PgConnection ownCompany(PgConnection::uniqueName(QStringLiteral("login-company")), companyDb);
            try {
                LoginService(ownRegistry, ownCompany, settings, outcome.session).logIn(company, user, password, applicationTitle);
            } catch (...) {
                outcome.error = std::current_exception();
            }
            // Where the company connection points now: at the company the
            // registry named, even when its operator was refused.
            outcome.company = ownCompany.settings();
        }
        QMetaObject::invokeMethod(this, [this, outcome] { ended(outcome); }, Qt::QueuedConnection);
    });
    return m_running;
}

void LoginRunner::cancel()
{
    m_running = 0;
}

void LoginRunner::ended(const LoginOutcome &outcome)
{
    if (outcome.job != m_running)
        return;
    m_running = 0;
    // As the checks left them: the company typed and where its database is
    // even when refused; the rest of the session once logged in.
    m_databases.company.setSettings(outcome.company);
    if (outcome.error)
        m_session.companyName = outcome.session.companyName;
    else
        m_session = outcome.session;
    emit finished(outcome.job, outcome.error);
}
