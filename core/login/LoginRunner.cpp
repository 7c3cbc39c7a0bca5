#include "core/login/LoginRunner.h"

#include "core/db/Databases.h"
#include "core/login/LoginWorker.h"
#include "core/login/Session.h"

#include <QMetaObject>

LoginRunner::LoginRunner(Databases &databases, Session &session, QObject *parent)
    : QObject(parent), m_databases(databases), m_session(session), m_worker(new LoginWorker)
{
    qRegisterMetaType<LoginOutcome>();
    m_thread.setObjectName(QStringLiteral("Nolvex login"));
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &LoginWorker::ended, this, &LoginRunner::ended);
}

LoginRunner::~LoginRunner()
{
    if (!m_thread.isRunning() && !m_thread.isFinished()) {
        delete m_worker;   // never started: no thread of its own ends to delete it
        return;
    }
    m_thread.quit();
    m_thread.wait();
}

quint64 LoginRunner::start(const QString &company, const QString &user, const QString &password,
                           const QString &applicationTitle)
{
    if (!m_thread.isRunning())
        m_thread.start();
    const quint64 job = ++m_jobs;
    m_running = job;
    // The connections' settings as they are now, for the worker's thread.
    std::shared_ptr<const PgConnection> registry = m_databases.registry.copyAs(PgConnection::uniqueName(QStringLiteral("login-settings")));
    std::shared_ptr<const PgConnection> companyDb = m_databases.company.copyAs(PgConnection::uniqueName(QStringLiteral("login-settings")));
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, job, registry, companyDb, settings = m_databases.settings(), company,
                                         user, password, applicationTitle] {
        worker->logIn(job, registry, companyDb, settings, company, user, password, applicationTitle);
    });
    return job;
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
    m_databases.company.setServer(outcome.host);
    m_databases.company.setPort(outcome.port);
    m_databases.company.setDatabase(outcome.database);
    m_databases.company.setSslMode(outcome.sslMode);
    if (outcome.error)
        m_session.companyName = outcome.session.companyName;
    else
        m_session = outcome.session;
    emit finished(outcome.job, outcome.error);
}
