#include "core/invoices/OrderRetrieval.h"

#include "core/baselinker/BaseLinkerClient.h"
#include "core/baselinker/UnixTime.h"
#include "core/common/AppError.h"
#include "core/common/DatabaseUnavailable.h"
#include "core/db/DatabaseError.h"
#include "core/invoices/RetrievalObserver.h"

#include <QCoreApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

OrderRetrieval::OrderRetrieval(InvoiceLog &log, BaseLinkerClient &client, const RetrievalPolicy &policy,
                               RetrievalObserver &observer)
    : m_log(log), m_client(client), m_policy(policy), m_observer(observer)
{
}

void OrderRetrieval::checkStop() const
{
    if (m_observer.stopRequested())
        throw RunStopped();
}

void OrderRetrieval::run()
{
    // Read in slices, the windows answering between them.
    const QList<Pending> pending = m_log.pendingOrders(1000, [] { QCoreApplication::processEvents(); });
    QList<Pending> rest = pending;
    if (pending.size() >= m_policy.pagedFrom) {
        const auto left = fetchInPages(pending);
        if (!left)
            return;
        rest = *left;
    }
    fetchOneByOne(rest);
}

// Pages of confirmed orders, oldest first, from a margin before the earliest
// pending invoice: each pending invoice whose order a page holds is served
// from it. A full page may end inside a second that has more orders (or more
// elements of its last order) than it holds: its last second is served by
// the next page, which starts at that second rather than one after it, so no
// order at a page's end is lost or cut (only a second with more than a page
// of orders moves on by one, leaving its overflow to the one-by-one calls).
// Paging stops once every pending order is found, a page is not full, the
// pages pass the latest pending invoice's day, or the pages still needed to
// get there, at the pace so far, would be as many as the orders still
// pending: asking for those alone then costs no more. Returns the invoices
// the pages did not serve; nothing when the phase has ended.
std::optional<QList<OrderRetrieval::Pending>> OrderRetrieval::fetchInPages(const QList<Pending> &pending)
{
    QHash<qint64, QList<int>> wanted;   // order id -> pending invoices waiting for it
    QDate earliest, latest;
    for (int i = 0; i < pending.size(); ++i) {
        const qint64 id = jsonId(QJsonValue(pending[i].orderId));
        if (id < 0 || !pending[i].invoiceDate.isValid())
            continue;   // asked for alone, where its own error is told
        wanted[id].append(i);
        earliest = earliest.isValid() ? qMin(earliest, pending[i].invoiceDate) : pending[i].invoiceDate;
        latest = latest.isValid() ? qMax(latest, pending[i].invoiceDate) : pending[i].invoiceDate;
    }
    if (wanted.isEmpty())
        return pending;
    int wantedCount = 0;
    for (const QList<int> &invoices : std::as_const(wanted))
        wantedCount += int(invoices.size());

    QSet<int> served;
    qint64 from = unixTime(earliest.addDays(-m_policy.ordersMarginDays));
    const qint64 pastLatest = unixTime(latest.addDays(1));
    for (;;) {
        checkStop();
        m_observer.progress(QStringLiteral("Comenzi, pe pagini"), int(served.size()), int(pending.size()));
        QString reply;
        try {
            reply = m_client.getOrdersPage(from);
        } catch (const AppError &e) {
            m_observer.journal(QStringLiteral("Eroare preluare comenzi. ") + e.message());
            m_observer.journal(QStringLiteral("Cele %1 comenzi ramase se preiau la urmatoarea preluare.")
                                   .arg(pending.size() - served.size()));
            return std::nullopt;
        }
        const QByteArray body = reply.toUtf8();
        const QList<QByteArray> elements = rawArrayElements(body, QStringLiteral("orders"));
        if (elements.size() != QJsonDocument::fromJson(body).object().value(QStringLiteral("orders")).toArray().size())
            break;   // not a reply to serve from: the rest go one by one
        const bool full = elements.size() >= BaseLinkerClient::pageSize;
        qint64 lastConfirmed = -1, firstConfirmed = -1;
        QList<qint64> orderIds, confirmed;
        for (const QByteArray &element : elements) {
            const QJsonObject o = QJsonDocument::fromJson(element).object();
            orderIds.append(jsonId(o.value(QStringLiteral("order_id"))));
            confirmed.append(jsonId(o.value(QStringLiteral("date_confirmed"))));
        }
        if (!confirmed.isEmpty()) {
            firstConfirmed = confirmed.first();
            lastConfirmed = confirmed.last();
        }
        // The last second of a full page comes whole with the next page,
        // unless the whole page is that second.
        const bool nextFromLast = full && firstConfirmed != lastConfirmed;

        // The elements of each pending order on this page, as received.
        QList<qint64> foundOrder;
        QHash<qint64, QList<QByteArray>> parts;
        for (qsizetype k = 0; k < elements.size(); ++k) {
            const qint64 id = orderIds[k];
            // A page all of one second moves on by one: its last order may
            // have elements beyond it, so that order is asked for alone.
            if (!wanted.contains(id) || (nextFromLast && confirmed[k] == lastConfirmed)
                || (full && !nextFromLast && id == orderIds.last()))
                continue;
            if (!parts.contains(id))
                foundOrder.append(id);
            parts[id].append(elements[k]);
        }
        for (const qint64 id : std::as_const(foundOrder)) {
            const QString text = QStringLiteral("{\"status\":\"SUCCESS\",\"orders\":[")
                + QString::fromUtf8(parts.value(id).join(',')) + QStringLiteral("]}");
            for (const int i : wanted.value(id)) {
                if (served.contains(i))
                    continue;
                const bool goOn = saveFetchedOrder(pending[i], text);
                served.insert(i);
                if (!goOn) {
                    journalSavingImpossible(int(pending.size() - served.size()));
                    return std::nullopt;
                }
            }
        }
        if (served.size() == wantedCount || !full || lastConfirmed < 0 || lastConfirmed >= pastLatest)
            break;
        const qint64 span = qMax<qint64>(1, lastConfirmed - from);
        const qint64 pagesToGo = (pastLatest - lastConfirmed + span - 1) / span;
        if (pagesToGo >= wantedCount - served.size())
            break;
        from = nextFromLast ? lastConfirmed : lastConfirmed + 1;
    }
    QList<Pending> rest;
    for (int i = 0; i < pending.size(); ++i)
        if (!served.contains(i))
            rest.append(pending[i]);
    return rest;
}

void OrderRetrieval::fetchOneByOne(const QList<Pending> &pending)
{
    for (int i = 0; i < pending.size(); ++i) {
        checkStop();
        m_observer.progress(QStringLiteral("Comenzi"), i, int(pending.size()));
        QString reply;
        try {
            reply = m_client.getOrder(pending[i].orderId);
        } catch (const AppError &e) {
            journalFailedOrder(pending[i], e);
            const auto *apiError = dynamic_cast<const BaseLinkerError *>(&e);
            if (apiError && apiError->tokenBlocked()) {
                // Blocked for longer than the run waits: every further call
                // would only prolong the block.
                m_observer.journal(QStringLiteral("Token BaseLinker blocat: cele %1 comenzi ramase se preiau la urmatoarea preluare.")
                                       .arg(pending.size() - i - 1));
                return;
            }
            continue;
        }
        if (!saveFetchedOrder(pending[i], reply)) {
            journalSavingImpossible(int(pending.size() - i - 1));
            return;
        }
    }
}

void OrderRetrieval::journalSavingImpossible(int remaining)
{
    m_observer.journal(QStringLiteral("Comenzile nu pot fi salvate in baza de date: cele %1 comenzi ramase se "
                                      "preiau la urmatoarea preluare.")
                           .arg(remaining));
}

void OrderRetrieval::journalFailedOrder(const Pending &order, const AppError &error)
{
    m_observer.journal(QStringLiteral("Eroare preluare order_id ") + order.orderId + QStringLiteral(". ") + error.message());
}

// The order just fetched is kept even when the server has cut the session:
// the next statement connects afresh, and setting the same text on the same
// row once more is harmless. Only when the fresh session fails too does the
// run end: without the database no further order could be kept. A refusal
// that every further order would meet as well (no right to the table, a
// read-only database, a full disk) ends the phase: returns false.
bool OrderRetrieval::saveFetchedOrder(const Pending &order, const QString &reply)
{
    for (int attempt = 1;; ++attempt) {
        try {
            m_log.saveOrder(order.idDoc, reply);
            return true;
        } catch (const DatabaseUnavailable &e) {
            if (attempt == 1)
                continue;
            journalFailedOrder(order, e);
            throw;
        } catch (const DatabaseError &e) {
            journalFailedOrder(order, e);
            return !e.permanent();
        } catch (const AppError &e) {
            journalFailedOrder(order, e);
            return true;
        }
    }
}
