#include "core/db/Databases.h"

#include <QAtomicInt>

// Each instance gets connection names of its own, so that several instances
// (one per test, say) never share a session.
static QString uniqueName(const char *base)
{
    static QAtomicInt counter;
    return QStringLiteral("%1_%2").arg(QLatin1String(base)).arg(counter.fetchAndAddRelaxed(1));
}

static void configure(PgConnection &connection, const DbEndpoint &endpoint, const QString &passFile, int answerTimeoutSeconds)
{
    connection.setAnswerTimeout(answerTimeoutSeconds);
    connection.setServer(endpoint.host);
    connection.setPort(endpoint.port);
    connection.setPassword(endpoint.password);
    if (!endpoint.database.isEmpty())
        connection.setDatabase(endpoint.database);
    connection.setPassFile(passFile);
    connection.setSslRootCert(endpoint.sslRootCert);
    connection.setChannelBinding(endpoint.channelBinding);
    connection.setSslMode(QStringLiteral("require"));
}

Databases::Databases(const InstallSettings &settings)
    : company(uniqueName("company"), QStringLiteral("tresk1"), QStringLiteral("tresk")),
      registry(uniqueName("registry"), QStringLiteral("tresk_mob"), QStringLiteral("tresk")),
      m_settings(settings)
{
    configure(company, settings.company, settings.passFile, settings.answerTimeoutSeconds);
    configure(registry, settings.registry, settings.passFile, settings.answerTimeoutSeconds);
}
