#include "core/invoices/WriteBackRun.h"

#include "core/baselinker/BaseLinkerClient.h"
#include "core/baselinker/BaseLinkerError.h"
#include "core/common/AppError.h"
#include "core/common/RunStopped.h"
#include "core/db/PgConnection.h"
#include "core/db/SessionLock.h"
#include "core/invoices/InvoiceLog.h"
#include "core/invoices/RetrievalObserver.h"
#include "core/invoices/RetrievalRun.h"

#include <QMap>
#include <QScopeGuard>

// The write-back's statements are small (a hundred rows at most, by key):
// a server that takes longer than this to answer one is not waited for.
static constexpr int answerTimeoutSeconds = 15;

WriteBackRun::WriteBackRun(PgConnection &company, BaseLinkerOptions options, RetrievalPolicy policy,
                           RetrievalObserver &observer)
    : m_company(company), m_options(std::move(options)), m_policy(policy), m_observer(observer)
{
}

WriteBackRun::~WriteBackRun() = default;

// What BaseLinker answers for the token or the account, and any call that
// got no answer of BaseLinker's own, holds for every order: the work ends
// and waits for the next time. A refusal of the orders (one deleted in the
// shop, say) holds for them alone.
bool WriteBackRun::endsTheWork(const AppError &error)
{
    const auto *refused = dynamic_cast<const BaseLinkerError *>(&error);
    if (!refused)
        return true;
    const QString &code = refused->errorCode();
    return refused->tokenBlocked() || code == QLatin1String("ERROR_BAD_TOKEN") || code == QLatin1String("ERROR_USER_ACCOUNT_BLOCKED");
}

WriteBackRun::Summary WriteBackRun::run()
{
    // Off, as it is for most companies, it costs a statement and no connection.
    if (!WriteBackLog(m_company).settings())
        return m_summary;
    m_summary.on = true;
    ConnectionSettings settings = m_company.settings();
    if (settings.answerTimeoutSeconds == 0 || settings.answerTimeoutSeconds > answerTimeoutSeconds)
        settings.answerTimeoutSeconds = answerTimeoutSeconds;
    m_own = std::make_unique<PgConnection>(PgConnection::uniqueName(QStringLiteral("write-back")), settings, m_options.probe);
    m_log = std::make_unique<WriteBackLog>(*m_own);
    const std::optional<BaseLinkerEndpoint> endpoint = InvoiceLog(*m_own).endpoint();
    if (!endpoint)
        throw AppError(QStringLiteral("Nu aveti configurata tabela config_baselinker."));
    if (m_options.limiterForToken)
        m_options.limiter = m_options.limiterForToken(endpoint->token);
    m_options.onBlocked = [this](const QDateTime &until) {
        return RetrievalRun::waitOutBlock(m_observer, m_policy, until, QStringLiteral("scrierea in BaseLinker"));
    };
    m_options.stop = m_observer.stopToken();
    m_options.onWait = [this](const CallWait &wait) { m_observer.waiting(wait); };

    // Tried this time: due and not tried since now.
    const QDateTime since = m_log->serverTime();
    m_total = m_log->waiting();
    m_lock = std::make_unique<SessionLock>(*m_own, SessionLock::writeBackKey);
    if (!m_lock->tryTake()) {
        m_summary.waiting = m_total;
        m_summary.endedBy = QStringLiteral("alt proces (alt operator sau alt calculator) scrie acum in BaseLinker pentru "
                                           "aceasta firma; ce a ramas se scrie data viitoare");
        if (m_total > 0)
            m_observer.journal(QStringLiteral("Scriere in BaseLinker: %1 facturi in asteptare: %2.").arg(m_total).arg(m_summary.endedBy));
        return m_summary;
    }
    if (m_total == 0)
        return m_summary;
    m_observer.journal(QStringLiteral("Incepe scrierea in BaseLinker (%1 facturi) ( %2 )").arg(m_total).arg(RetrievalRun::journalTime()));
    BaseLinkerClient client(*endpoint, m_options);
    try {
        for (;;) {
            if (m_observer.stopRequested())
                throw RunStopped();
            const QList<WriteBackLog::Due> due = m_log->due(since, perCall);
            if (due.isEmpty())
                break;
            writeDue(client, due);
        }
    } catch (const Fatal &fatal) {
        m_summary.endedBy = fatal.why;
    } catch (const RunStopped &) {
        m_summary.stopped = true;
        const QString why = m_observer.stopToken().why();
        m_summary.endedBy = why.isEmpty() ? QStringLiteral("oprita de operator") : QStringLiteral("oprita: ") + why;
    }
    m_observer.progress(QString(), 0, 0, 0);
    // After a stop nothing more is asked of the server: what is left is
    // counted from what this work saw.
    m_summary.waiting = m_summary.stopped ? qMax(0, m_total - m_summary.written - m_summary.failed) : m_log->waiting(since);
    if (!m_summary.endedBy.isEmpty())
        m_observer.journal(QStringLiteral("Scrierea in BaseLinker s-a oprit: %1.").arg(m_summary.endedBy));
    m_observer.journal(QStringLiteral("Scriere in BaseLinker: %1 scrise, %2 esuate, %3 in asteptare ( %4 )")
                           .arg(m_summary.written).arg(m_summary.failed).arg(m_summary.waiting).arg(RetrievalRun::journalTime()));
    return m_summary;
}

// A session the server cut took the lock with it: it is taken again on the
// new one before anything more is sent, and the work ends if another
// process has it now.
void WriteBackRun::keepLock()
{
    if (!m_lock->held() && !m_lock->tryTake())
        throw Fatal{QStringLiteral("legatura cu baza de date s-a refacut, iar intre timp alt proces a inceput sa scrie in "
                                   "BaseLinker pentru aceasta firma")};
}

void WriteBackRun::writeDue(BaseLinkerClient &client, const QList<WriteBackLog::Due> &due)
{
    QMap<qint64, QList<const WriteBackLog::Due *>> byStatus;
    QHash<qint64, int> partsLeft;
    for (const WriteBackLog::Due &d : due) {
        if (d.status)
            byStatus[*d.status] << &d;
        partsLeft[d.idDoc] = (d.status ? 1 : 0) + (d.field ? 1 : 0);
    }
    const auto counted = qScopeGuard([&] {
        // An invoice whose every part went in this pass is written.
        for (const WriteBackLog::Due &d : due) {
            if (m_written.contains(d.idDoc) && m_written.value(d.idDoc) == partsLeft.value(d.idDoc) && !m_failed.contains(d.idDoc)) {
                ++m_summary.written;
                m_written.remove(d.idDoc);
            }
        }
    });
    for (auto it = byStatus.cbegin(); it != byStatus.cend(); ++it) {
        for (qsizetype from = 0; from < it.value().size(); from += perCall)
            writeStatuses(client, it.key(), it.value().mid(from, perCall));
    }
    for (const WriteBackLog::Due &d : due) {
        if (d.field)
            writeField(client, d);
    }
}

void WriteBackRun::writeStatuses(BaseLinkerClient &client, qint64 status, const QList<const WriteBackLog::Due *> &orders)
{
    QList<qint64> orderIds, ids;
    for (const WriteBackLog::Due *d : orders) {
        orderIds << d->orderId;
        ids << d->idDoc;
    }
    keepLock();
    m_observer.progress(QStringLiteral("Scriere in BaseLinker"), m_summary.written + m_summary.failed, m_total, 0);
    try {
        const QString answer = orders.size() == 1 ? client.setOrderStatus(orderIds.first(), status)
                                                  : client.setOrderStatuses(orderIds, status);
        m_log->statusWritten(ids, answer);
        for (const qint64 id : ids) {
            m_written[id] += 1;
            m_changed << id;
        }
    } catch (const RunStopped &) {
        throw;
    } catch (const AppError &e) {
        if (orders.size() > 1 && !endsTheWork(e)) {
            // One order the shop refuses fails the call for all of them:
            // each is sent again on its own.
            for (const WriteBackLog::Due *d : orders)
                writeStatuses(client, status, {d});
            return;
        }
        m_log->statusFailed(ids, e.message(), e.message());
        for (const WriteBackLog::Due *d : orders)
            failed(*d, QStringLiteral("statusul %1").arg(status), e, orders.size() == 1);
        if (orders.size() > 1)
            m_observer.journal(QStringLiteral("Scrierea statusului %1 in BaseLinker a esuat pentru %2 facturi: %3")
                                   .arg(status).arg(orders.size()).arg(e.message()));
        if (endsTheWork(e))
            throw Fatal{e.message()};
    }
}

void WriteBackRun::writeField(BaseLinkerClient &client, const WriteBackLog::Due &due)
{
    keepLock();
    m_observer.progress(QStringLiteral("Scriere in BaseLinker"), m_summary.written + m_summary.failed, m_total, 0);
    try {
        const QString answer = client.setOrderExtraField(due.orderId, *due.field, due.fieldText);
        m_log->fieldWritten(due.idDoc, answer);
        m_written[due.idDoc] += 1;
        m_changed << due.idDoc;
    } catch (const RunStopped &) {
        throw;
    } catch (const AppError &e) {
        m_log->fieldFailed(due.idDoc, e.message(), e.message());
        failed(due, QStringLiteral("numarul %1 in campul %2").arg(due.fieldText).arg(*due.field), e, true);
        if (endsTheWork(e))
            throw Fatal{e.message()};
    }
}

void WriteBackRun::failed(const WriteBackLog::Due &due, const QString &part, const AppError &error, bool journalIt)
{
    if (!m_failed.contains(due.idDoc)) {
        m_failed.insert(due.idDoc);
        ++m_summary.failed;
    }
    m_changed << due.idDoc;
    if (journalIt)
        m_observer.journal(QStringLiteral("Scrierea in BaseLinker a esuat pentru factura %1 (id_doc %2, comanda %3), %4: %5")
                               .arg(due.number).arg(due.idDoc).arg(due.orderId).arg(part, error.message()));
}
