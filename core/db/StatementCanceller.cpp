#include "core/db/StatementCanceller.h"

#include "core/common/AppError.h"
#include "core/db/PgConnection.h"
#include "core/db/StopSignal.h"

#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>

static ConnectionSettings forCancel(ConnectionSettings settings)
{
    settings.connectTimeoutSeconds = StatementCanceller::cancelConnectSeconds;
    settings.answerTimeoutSeconds = StatementCanceller::cancelConnectSeconds;
    return settings;
}

StatementCanceller::StatementCanceller(std::shared_ptr<StopSignal> signal) : m_signal(std::move(signal)) {}

StatementCanceller::~StatementCanceller() = default;

void StatementCanceller::cancel()
{
    m_signal->stop();
    if (m_sending.exchange(true))
        return;
    QThreadPool::globalInstance()->start([self = shared_from_this()] { self->send(); });
}

void StatementCanceller::send()
{
    {
        // Made, used and closed on this thread, under a name of its own; a
        // server that does not let it in is given up on soon, and tried again.
        const auto connection = std::make_unique<PgConnection>(PgConnection::uniqueName(QStringLiteral("cancel")),
                                                               forCancel(m_signal->sessionSettings()));
        QElapsedTimer trying;
        trying.start();
        do {
            const int pid = m_signal->backendPid;
            if (pid > 0) {
                try {
                    connection->write(QStringLiteral("select pg_cancel_backend(:pid)"), {{QStringLiteral(":pid"), pid}});
                } catch (const AppError &) {
                    // No second connection now (the server at its limit, a
                    // rule refusing it, a server that does not answer): tried
                    // again while the statement runs. The statement watch
                    // abandons the work's session if it outlasts the stop's grace.
                }
            }
            if (!m_signal->inStatement)
                break;
            QThread::msleep(100);
        } while (m_signal->inStatement && trying.elapsed() < giveUpMs);
    }
    m_sending = false;
}
