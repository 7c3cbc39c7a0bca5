#include "core/invoices/WriteBackRun.h"

#include "core/baselinker/BaseLinkerClient.h"
#include "core/baselinker/BaseLinkerError.h"
#include "core/common/AppError.h"
#include "core/common/RunStopped.h"
#include "core/common/StopToken.h"
#include "core/db/PgConnection.h"
#include "core/db/SessionLock.h"
#include "core/invoices/InvoiceLog.h"
#include "core/invoices/RetrievalObserver.h"
#include "core/invoices/RetrievalRun.h"
#include "core/invoices/ShopCalls.h"

#include <QMap>
#include <QSet>
#include <QScopeGuard>

// The write-back's statements are small (a hundred rows at most, by key):
// a server that takes longer than this to answer one is not waited for.
static constexpr int answerTimeoutSeconds = 15;

WriteBackRun::WriteBackRun(PgConnection &company, ShopCalls &shop, RetrievalObserver &observer)
    : m_company(company), m_shop(shop), m_observer(observer)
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

// A refusal that holds for the status or the field itself, whichever
// order it is sent for: one call finds it, and the other orders of the
// pass are not asked about it again.
static bool refusesTheStatus(const AppError &error)
{
    const auto *refused = dynamic_cast<const BaseLinkerError *>(&error);
    return refused && refused->errorCode().contains(QLatin1String("STATUS"));
}

// BaseLinker's own answer to a call it refused; none for a call it gave
// no answer of its own (BaseLinker down, a reply cut short).
static QString answerOf(const AppError &error)
{
    const auto *refused = dynamic_cast<const BaseLinkerError *>(&error);
    return refused ? refused->answer() : QString();
}

static bool refusesTheField(const AppError &error)
{
    const auto *refused = dynamic_cast<const BaseLinkerError *>(&error);
    return refused && refused->errorCode().contains(QLatin1String("EXTRA_FIELD"));
}

WriteBackRun::Summary WriteBackRun::run(const std::optional<WriteBackSettings> &settings)
{
    // Off, as it is for most companies, it costs nothing.
    if (!settings)
        return m_summary;
    m_summary.on = true;
    const PgConnection::Serving serving = m_company.serve(m_observer.stopToken(), answerTimeoutSeconds);
    m_log = std::make_unique<WriteBackLog>(m_company);
    m_shop.endpoint();
    m_lock = std::make_unique<SessionLock>(m_company, SessionLock::writeBackKey);
    // The lock goes with the work, also past a stop: the job's session
    // serves on.
    const auto unlock = qScopeGuard([this] {
        const PgConnection::Serving unstopped = m_company.serve(StopToken(), answerTimeoutSeconds);
        try {
            m_lock->release();
        } catch (const AppError &) {
            // A session gone took its lock with it.
        } catch (const RunStopped &) {
        }
    });
    if (!m_lock->tryTake()) {
        m_total = m_log->waiting();
        m_summary.waiting = m_total;
        m_summary.endedBy = QStringLiteral("alt proces (alt operator sau alt calculator) scrie acum in BaseLinker pentru "
                                           "aceasta firma; ce a ramas se scrie data viitoare");
        if (m_total > 0)
            m_observer.journal(QStringLiteral("Scriere in BaseLinker: %1 facturi in asteptare: %2.").arg(QString::number(m_total), m_summary.endedBy));
        return m_summary;
    }
    // What waits follows the settings as they are now.
    m_log->followSettings();
    m_total = m_log->waiting();
    if (m_total == 0)
        return m_summary;
    m_observer.journal(QStringLiteral("Incepe scrierea in BaseLinker (%1 facturi) ( %2 )").arg(QString::number(m_total), RetrievalRun::journalTime()));
    BaseLinkerClient &client = m_shop.client(QStringLiteral("scrierea in BaseLinker"));
    try {
        // Each due invoice once, by id_doc: a pass ends however its rows' times go.
        qint64 after = 0;
        for (;;) {
            if (m_observer.stopRequested())
                throw RunStopped();
            const QList<WriteBackLog::Due> due = m_log->due(after, perCall);
            if (due.isEmpty())
                break;
            after = due.last().idDoc;
            writeDue(client, due);
        }
    } catch (const Fatal &fatal) {
        m_summary.endedBy = fatal.why;
    } catch (const RunStopped &) {
        m_summary.stopped = true;
        const QString why = m_observer.stopToken().why();
        m_summary.endedBy = why.isEmpty() ? QStringLiteral("oprita de operator") : QStringLiteral("oprita: ") + why;
    } catch (const AppError &e) {
        // The database: what was done is said all the same, from what this
        // work saw, and the error ends the work.
        m_summary.endedBy = e.message();
        m_summary.waiting = qMax(0, m_total - m_summary.written - m_summary.failed - m_summary.unrecorded);
        finishPass();
        throw;
    }
    // After a stop nothing more is asked of the server: what is left is
    // counted from what this work saw.
    if (m_summary.stopped) {
        m_summary.waiting = qMax(0, m_total - m_summary.written - m_summary.failed - m_summary.unrecorded);
    } else {
        QSet<qint64> notWaiting = m_failed;
        notWaiting.unite(m_unrecorded);
        m_summary.waiting = qMax(0, m_log->waiting() - int(notWaiting.size()));
    }
    finishPass();
    return m_summary;
}

void WriteBackRun::finishPass()
{
    m_observer.progress(QString(), 0, 0, 0);
    if (!m_summary.endedBy.isEmpty())
        m_observer.journal(QStringLiteral("Scrierea in BaseLinker s-a oprit: ") + m_summary.endedBy + QLatin1Char('.'));
    QString line = QStringLiteral("Scriere in BaseLinker: %1 scrise, %2 esuate, %3 in asteptare")
                       .arg(QString::number(m_summary.written), QString::number(m_summary.failed), QString::number(m_summary.waiting));
    if (m_summary.unrecorded > 0)
        line += QStringLiteral(", %1 scrise in BaseLinker, neinregistrate").arg(m_summary.unrecorded);
    m_observer.journal(line + QStringLiteral(" ( ") + RetrievalRun::journalTime() + QStringLiteral(" )"));
}

// A session the server cut took the lock with it: it is taken again on the
// new one before anything more is sent, and the work ends if another
// process has it now.
void WriteBackRun::keepLock()
{
    if (!m_lock->keep())
        throw Fatal{QStringLiteral("legatura cu baza de date s-a refacut, iar intre timp alt proces a inceput sa scrie in "
                                   "BaseLinker pentru aceasta firma")};
}

// A part whose call went out unrecorded is asked of the shop first: what
// the shop has is recorded without being sent again; what it cannot say
// (the order unreadable, another status now) is sent again.
void WriteBackRun::settleDoubt(BaseLinkerClient &client, WriteBackLog::Due &due)
{
    std::optional<BaseLinkerClient::OrderNow> now;
    try {
        now = client.orderNow(due.orderId);
    } catch (const RunStopped &) {
        throw;
    } catch (const AppError &e) {
        if (endsTheWork(e) && dynamic_cast<const BaseLinkerError *>(&e))
            throw Fatal{e.message()};
        return;
    }
    if (!now)
        return;
    const QString answer = QStringLiteral("citit inapoi din BaseLinker: comanda avea deja ");
    if (due.statusInDoubt && now->status == *due.status) {
        recordTaken({&due}, QStringLiteral("statusul ") + QString::number(*due.status),
                    [&] { m_log->statusWritten({due.idDoc}, answer + QStringLiteral("statusul ") + QString::number(*due.status)); });
        due.status.reset();
    }
    if (due.fieldInDoubt && now->fields.contains(*due.field) && now->fields.value(*due.field) == due.fieldText) {
        recordTaken({&due}, QStringLiteral("campul ") + QString::number(*due.field),
                    [&] { m_log->fieldWritten(due.idDoc, answer + QStringLiteral("numarul in campul ") + QString::number(*due.field)); });
        due.field.reset();
    }
}

void WriteBackRun::writeDue(BaseLinkerClient &client, QList<WriteBackLog::Due> due)
{
    QHash<qint64, int> partsLeft;
    for (const WriteBackLog::Due &d : due)
        partsLeft[d.idDoc] = (d.status ? 1 : 0) + (d.field ? 1 : 0);
    const auto counted = qScopeGuard([&] {
        // An invoice whose every part went in this pass is written.
        for (const WriteBackLog::Due &d : std::as_const(due)) {
            if (m_written.contains(d.idDoc) && m_written.value(d.idDoc) == partsLeft.value(d.idDoc) && !m_failed.contains(d.idDoc)
                && !m_unrecorded.contains(d.idDoc)) {
                ++m_summary.written;
                m_written.remove(d.idDoc);
            }
        }
    });
    for (WriteBackLog::Due &d : due) {
        if (d.statusInDoubt || d.fieldInDoubt) {
            keepLock();
            settleDoubt(client, d);
        }
    }
    QMap<qint64, QList<const WriteBackLog::Due *>> byStatus;
    for (const WriteBackLog::Due &d : std::as_const(due)) {
        if (d.status)
            byStatus[*d.status] << &d;
    }
    for (auto it = byStatus.cbegin(); it != byStatus.cend(); ++it) {
        for (qsizetype from = 0; from < it.value().size(); from += perCall)
            writeStatuses(client, it.key(), it.value().mid(from, perCall));
    }
    for (const WriteBackLog::Due &d : std::as_const(due)) {
        if (d.field)
            writeField(client, d);
    }
}

// The shop took the part: recorded at once. A record the database does
// not take leaves the part marked as gone out, for the next write-back to
// read back; a stop asked meanwhile ends the record's wait too.
void WriteBackRun::recordTaken(const QList<const WriteBackLog::Due *> &orders, const QString &part,
                               const std::function<void()> &record)
{
    const auto unrecorded = [&](const QString &why) {
        for (const WriteBackLog::Due *d : orders) {
            if (!m_unrecorded.contains(d->idDoc)) {
                m_unrecorded.insert(d->idDoc);
                ++m_summary.unrecorded;
            }
            m_observer.journal(QStringLiteral("Factura ") + d->number + QStringLiteral(" (id_doc ") + QString::number(d->idDoc)
                               + QStringLiteral(", comanda ") + QString::number(d->orderId) + QStringLiteral("), ") + part
                               + QStringLiteral(": scrisa in BaseLinker, neinregistrata (") + why
                               + QStringLiteral("); urmatoarea scriere o citeste inapoi din BaseLinker."));
        }
    };
    try {
        // An answer that came in as the work was stopped is still recorded,
        // on the job's session: it serves on after a stop.
        const PgConnection::Serving serving
            = m_company.serve(m_observer.stopRequested() ? StopToken() : m_observer.stopToken(), answerTimeoutSeconds);
        record();
    } catch (const AppError &e) {
        unrecorded(e.message());
        throw;
    } catch (const RunStopped &) {
        unrecorded(QStringLiteral("oprita"));
        throw;
    }
    for (const WriteBackLog::Due *d : orders) {
        m_written[d->idDoc] += 1;
        m_changed << d->idDoc;
    }
}

void WriteBackRun::writeStatuses(BaseLinkerClient &client, qint64 status, const QList<const WriteBackLog::Due *> &orders)
{
    QList<qint64> orderIds, ids;
    for (const WriteBackLog::Due *d : orders) {
        orderIds << d->orderId;
        ids << d->idDoc;
    }
    const QString part = QStringLiteral("statusul ") + QString::number(status);
    keepLock();
    if (const auto refused = m_statusRefused.constFind(status); refused != m_statusRefused.cend()) {
        // The shop refuses the status itself: said once for each order, no call more.
        m_log->statusFailed(ids, refused->failure, refused->answer);
        for (const WriteBackLog::Due *d : orders)
            failed(*d, part, refused->failure.reason, false);
        return;
    }
    m_observer.progress(QStringLiteral("Scriere in BaseLinker"), m_summary.written + m_summary.failed, m_total, 0);
    m_log->statusSending(ids);
    QString answer;
    try {
        answer = orders.size() == 1 ? client.setOrderStatus(orderIds.first(), status) : client.setOrderStatuses(orderIds, status);
    } catch (const RunStopped &) {
        throw;
    } catch (const AppError &e) {
        const WriteBackFailure failure = WriteBackFailure::of(e, orders.size() == 1 ? orderIds.first() : 0, part);
        if (refusesTheStatus(e))
            m_statusRefused.insert(status, Refusal{failure, answerOf(e)});
        else if (orders.size() > 1 && !endsTheWork(e)) {
            // One order the shop refuses fails the call for all of them:
            // each half is sent again, so that a few such orders are found
            // in a few calls, not one call an order.
            const qsizetype half = orders.size() / 2;
            writeStatuses(client, status, orders.mid(0, half));
            writeStatuses(client, status, orders.mid(half));
            return;
        }
        m_log->statusFailed(ids, failure, answerOf(e));
        for (const WriteBackLog::Due *d : orders)
            failed(*d, part, failure.reason, orders.size() == 1);
        if (orders.size() > 1)
            m_observer.journal(QStringLiteral("Scrierea statusului %1 in BaseLinker a esuat pentru %2 facturi: ")
                                   .arg(QString::number(status), QString::number(orders.size()))
                               + failure.reason);
        if (endsTheWork(e))
            throw Fatal{e.message()};
        return;
    }
    recordTaken(orders, part, [&] { m_log->statusWritten(ids, answer); });
}

void WriteBackRun::writeField(BaseLinkerClient &client, const WriteBackLog::Due &due)
{
    const QString part = QStringLiteral("numarul ") + due.fieldText + QStringLiteral(" in campul ") + QString::number(*due.field);
    keepLock();
    if (const auto refused = m_fieldRefused.constFind(*due.field); refused != m_fieldRefused.cend()) {
        m_log->fieldFailed(due.idDoc, refused->failure, refused->answer);
        failed(due, part, refused->failure.reason, false);
        return;
    }
    m_observer.progress(QStringLiteral("Scriere in BaseLinker"), m_summary.written + m_summary.failed, m_total, 0);
    m_log->fieldSending(due.idDoc);
    QString answer;
    try {
        answer = client.setOrderExtraField(due.orderId, *due.field, due.fieldText);
    } catch (const RunStopped &) {
        throw;
    } catch (const AppError &e) {
        const WriteBackFailure failure = WriteBackFailure::of(e, due.orderId, part);
        if (refusesTheField(e))
            m_fieldRefused.insert(*due.field, Refusal{failure, answerOf(e)});
        m_log->fieldFailed(due.idDoc, failure, answerOf(e));
        failed(due, part, failure.reason, true);
        if (endsTheWork(e))
            throw Fatal{e.message()};
        return;
    }
    recordTaken({&due}, part, [&] { m_log->fieldWritten(due.idDoc, answer); });
}

void WriteBackRun::failed(const WriteBackLog::Due &due, const QString &part, const QString &why, bool journalIt)
{
    if (!m_failed.contains(due.idDoc)) {
        m_failed.insert(due.idDoc);
        ++m_summary.failed;
    }
    m_changed << due.idDoc;
    if (journalIt)
        m_observer.journal(QStringLiteral("Scrierea in BaseLinker a esuat pentru factura ") + due.number + QStringLiteral(" (id_doc ")
                           + QString::number(due.idDoc) + QStringLiteral(", comanda ") + QString::number(due.orderId)
                           + QStringLiteral("), ") + part + QStringLiteral(": ") + why);
}
