/*
 * Runs one login on the worker's thread and reports it through the ended signal, carrying back the
 * job number it was given along with the session, any error, and where the company connection
 * points.
 */
#include "core/login/LoginWorker.h"

#include "core/db/PgConnection.h"
#include "core/login/LoginService.h"

void LoginWorker::logIn(quint64 job, const std::shared_ptr<const PgConnection> &registry,
                        const std::shared_ptr<const PgConnection> &company, const InstallSettings &settings,
                        const QString &companyName, const QString &user, const QString &password,
                        const QString &applicationTitle)
{
    LoginOutcome outcome;
    outcome.job = job;
    // Each connection is copied under a new unique name, so this thread never uses the caller's
    // connections. The copies are destroyed when the slot returns.
    const std::unique_ptr<PgConnection> ownRegistry = registry->copyAs(PgConnection::uniqueName(QStringLiteral("login-registry")));
    const std::unique_ptr<PgConnection> ownCompany = company->copyAs(PgConnection::uniqueName(QStringLiteral("login-company")));
    try {
        LoginService(*ownRegistry, *ownCompany, settings, outcome.session).logIn(companyName, user, password, applicationTitle);
    } catch (...) {
        // Any exception is stored in the outcome rather than thrown out of the slot, so every call
        // ends with exactly one ended signal.
        outcome.error = std::current_exception();
    }
    // Where the company connection points now: at the company the registry
    // named, even when its operator was refused.
    outcome.host = ownCompany->server();
    outcome.port = ownCompany->port();
    outcome.database = ownCompany->databaseName();
    outcome.sslMode = ownCompany->sslMode();
    emit ended(outcome);
}
