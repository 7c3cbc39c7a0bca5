#include "core/invoices/ShopCalls.h"

#include "core/baselinker/BaseLinkerClient.h"
#include "core/common/AppError.h"
#include "core/common/RunStopped.h"
#include "core/invoices/InvoiceLog.h"
#include "core/invoices/RetrievalObserver.h"

#include <QDateTime>
#include <QScopeGuard>

ShopCalls::ShopCalls(PgConnection &company, BaseLinkerOptions options, RetrievalPolicy policy, RetrievalObserver &observer)
    : m_company(company), m_options(std::move(options)), m_policy(policy), m_observer(observer)
{
    m_options.onBlocked = [this](const QDateTime &until) { return waitOutBlock(until); };
    m_options.stop = m_observer.stopToken();
    m_options.onWait = [this](const CallWait &wait) { m_observer.waiting(wait); };
}

ShopCalls::~ShopCalls() = default;

const BaseLinkerEndpoint &ShopCalls::endpoint()
{
    if (!m_endpoint) {
        m_endpoint = InvoiceLog(m_company).endpoint();
        if (!m_endpoint)
            throw AppError(QStringLiteral("Nu aveti configurata tabela config_baselinker."));
    }
    return *m_endpoint;
}

BaseLinkerClient &ShopCalls::client(const QString &work)
{
    m_work = work;
    if (!m_client) {
        BaseLinkerOptions options = m_options;
        // Companies run side by side that share a token share its limit.
        if (options.limiterForToken)
            options.limiter = options.limiterForToken(endpoint().token);
        m_client = std::make_unique<BaseLinkerClient>(endpoint(), options);
    }
    return *m_client;
}

// A token blocked for a short while: the work counts down and the client
// sends the same call once more. A longer block is left to the call's error.
// An end BaseLinker gives that cannot be read, or that is already past by
// this computer's clock, says nothing of how long to wait: the work waits a
// fixed time instead, and the call is sent once more only (the client sees
// to that), so no clock however far off makes it call on and on.
bool ShopCalls::waitOutBlock(const QDateTime &until)
{
    const QDateTime now = QDateTime::currentDateTime();
    qint64 waitMs = m_policy.blockRetryMs;
    if (until.isValid() && until > now) {
        // BaseLinker gives the time to the second: one more makes sure it is past.
        waitMs = now.msecsTo(until) + 1000;
        if (waitMs > m_policy.blockWaitMaxMs)
            return false;
        m_observer.journal(QStringLiteral("Token BaseLinker blocat pana la %1; %2 asteapta si continua.")
                               .arg(until.toString(QStringLiteral("HH:mm:ss")), m_work));
    } else {
        m_observer.journal(QStringLiteral("Token BaseLinker blocat, fara o ora de deblocare in viitor; %1 asteapta "
                                          "%2 s si reincearca o data.")
                               .arg(m_work, QString::number((waitMs + 999) / 1000)));
    }
    // Said while it lasts, with its end: a window counts it down on its own
    // clock, a round lets another company have this one's place.
    m_observer.waiting(CallWait{CallWait::Blocked, 0, QDateTime::currentMSecsSinceEpoch() + waitMs});
    const auto unblocked = qScopeGuard([this] { m_observer.waiting(CallWait{}); });
    // Asleep on the stop until the block's end.
    if (m_observer.stopToken().waitFor(waitMs))
        throw RunStopped();
    return true;
}
