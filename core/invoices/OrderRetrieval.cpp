#include "core/invoices/OrderRetrieval.h"

#include "core/baselinker/BaseLinkerClient.h"
#include "core/baselinker/BaseLinkerTransportError.h"
#include "core/baselinker/UnixTime.h"
#include "core/common/AppError.h"
#include "core/common/DatabaseUnavailable.h"
#include "core/db/DatabaseError.h"
#include "core/invoices/RetrievalLockLost.h"
#include "core/invoices/RetrievalObserver.h"
#include "core/invoices/RetrievalPolicy.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <limits>

OrderRetrieval::OrderRetrieval(InvoiceLog &log, BaseLinkerClient &client, const RetrievalPolicy &policy,
                               RetrievalObserver &observer, int &saved)
    : m_log(log), m_client(client), m_policy(policy), m_observer(observer), m_saved(saved)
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
    const QList<Pending> pending = m_log.pendingOrders(1000);
    QList<Pending> rest = pending;
    if (pending.size() >= m_policy.pagedFrom) {
        const auto left = fetchInPages(pending);
        if (!left)
            return;
        rest = *left;
    }
    fetchOneByOne(rest);
}

// Where the pages begin. A pending invoice older than the start is asked for
// alone, a call each; the pages from a start cost a call for each hundred
// orders confirmed from the margin before it to the latest pending day, and
// the invoices the log holds for those days stand for those orders. The start
// that costs least in all is taken: one stale invoice months old, whose order
// BaseLinker no longer has, is asked for alone rather than paging over every
// order of the months since. Dates ascending.
QDate OrderRetrieval::pagingStart(const QList<QDate> &dates)
{
    const QMap<QDate, int> perDay = m_log.invoicesPerDay(dates.first().addDays(-m_policy.ordersMarginDays), dates.last());
    QList<QDate> days = perDay.keys();
    QList<qint64> loggedFrom(days.size() + 1, 0);   // invoices logged from days[i] on
    for (qsizetype i = days.size() - 1; i >= 0; --i)
        loggedFrom[i] = loggedFrom[i + 1] + perDay.value(days[i]);
    QDate best;
    qint64 bestCost = std::numeric_limits<qint64>::max();
    for (qsizetype k = 0; k < dates.size(); ++k) {
        if (k > 0 && dates[k] == dates[k - 1])
            continue;
        const QDate pageFrom = dates[k].addDays(-m_policy.ordersMarginDays);
        const qsizetype first = std::lower_bound(days.begin(), days.end(), pageFrom) - days.begin();
        const qint64 cost = k + (loggedFrom[first] + BaseLinkerClient::pageSize - 1) / BaseLinkerClient::pageSize;
        if (cost < bestCost) {
            bestCost = cost;
            best = dates[k];
        }
    }
    return best;
}

// Pages of confirmed orders, oldest first, from a margin before the earliest
// pending invoice the pages serve (see pagingStart): each pending invoice
// whose order a page holds is served from it. A full page may end inside a
// second that has more orders (or more elements of its last order) than it
// holds: its last second is served by the next page, which starts at that
// second rather than one after it, so no order at a page's end is lost or
// cut (only a second with more than a page of orders moves on by one,
// leaving its overflow to the one-by-one calls). Paging stops once every
// pending order is found, a page is not full, the pages pass the latest
// pending invoice's day, or the pages still needed to get there, at the pace
// so far, would be as many as the orders still pending: asking for those
// alone then costs no more. A server that does not move on (a page ending
// before the time asked for, or no later start to ask for next) ends the
// paging too, and no more pages are asked for than invoices wait. Returns
// the invoices the pages did not serve; nothing when the phase has ended.
std::optional<QList<OrderRetrieval::Pending>> OrderRetrieval::fetchInPages(const QList<Pending> &pending)
{
    QList<QDate> dates;
    for (const Pending &p : pending)
        if (jsonId(QJsonValue(p.orderId)) >= 0 && p.invoiceDate.isValid())
            dates.append(p.invoiceDate);
    if (dates.isEmpty())
        return pending;
    std::sort(dates.begin(), dates.end());
    const QDate pagedFrom = pagingStart(dates);

    QHash<qint64, QList<int>> wanted;   // order id -> pending invoices waiting for it
    QDate earliest, latest;
    for (int i = 0; i < pending.size(); ++i) {
        const qint64 id = jsonId(QJsonValue(pending[i].orderId));
        if (id < 0 || !pending[i].invoiceDate.isValid() || pending[i].invoiceDate < pagedFrom)
            continue;   // asked for alone, where its own error is told
        wanted[id].append(i);
        earliest = earliest.isValid() ? qMin(earliest, pending[i].invoiceDate) : pending[i].invoiceDate;
        latest = latest.isValid() ? qMax(latest, pending[i].invoiceDate) : pending[i].invoiceDate;
    }
    int wantedCount = 0;
    for (const QList<int> &invoices : std::as_const(wanted))
        wantedCount += int(invoices.size());

    QSet<int> served;
    qint64 from = unixTime(earliest.addDays(-m_policy.ordersMarginDays));
    const qint64 pastLatest = unixTime(latest.addDays(1));
    for (int pagesAsked = 1;; ++pagesAsked) {
        checkStop();
        m_observer.progress(QStringLiteral("Comenzi, pe pagini"), int(served.size()), int(pending.size()), 0);
        QString reply;
        try {
            reply = m_client.getOrdersPage(from);
        } catch (const AppError &e) {
            m_endedEarly = true;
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
        QHash<qint64, QList<QJsonObject>> keptLines;   // the same, parsed
        for (qsizetype k = 0; k < elements.size(); ++k) {
            const qint64 id = orderIds[k];
            // A page all of one second moves on by one: its last order may
            // have elements beyond it, so that order is asked for alone.
            if (!wanted.contains(id) || (nextFromLast && confirmed[k] == lastConfirmed)
                || (full && !nextFromLast && id == orderIds.last()))
                continue;
            if (!parts.contains(id))
                foundOrder.append(id);
            // A server that repeats an element sends it once more, not a
            // second line of the order.
            const QJsonObject element = QJsonDocument::fromJson(elements[k]).object();
            if (!keptLines[id].contains(element)) {
                keptLines[id].append(element);
                parts[id].append(elements[k]);
            }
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
        if (served.size() == wantedCount || !full || lastConfirmed < from || lastConfirmed >= pastLatest)
            break;
        const qint64 span = qMax<qint64>(1, lastConfirmed - from);
        const qint64 pagesToGo = (pastLatest - lastConfirmed + span - 1) / span;
        if (pagesToGo >= wantedCount - served.size())
            break;
        const qint64 next = nextFromLast ? lastConfirmed : lastConfirmed + 1;
        if (next <= from || pagesAsked >= wantedCount)
            break;
        from = next;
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
        m_observer.progress(QStringLiteral("Comenzi"), i, int(pending.size()), int(pending.size()) - i);
        QString reply;
        try {
            reply = m_client.getOrder(pending[i].orderId);
        } catch (const BaseLinkerTransportError &e) {
            // Each further order would most likely wait as long again:
            // three hundred of them, each just within the time-out, would
            // take hours.
            journalFailedOrder(pending[i], e);
            m_endedEarly = true;
            m_observer.journal(QStringLiteral("BaseLinker nu raspunde cum trebuie: cele %1 comenzi ramase se preiau la "
                                              "urmatoarea preluare.")
                                   .arg(pending.size() - i - 1));
            return;
        } catch (const AppError &e) {
            journalFailedOrder(pending[i], e);
            const auto *apiError = dynamic_cast<const BaseLinkerError *>(&e);
            if (apiError && apiError->tokenBlocked()) {
                // Blocked for longer than the run waits: every further call
                // would only prolong the block.
                m_endedEarly = true;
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
    m_endedEarly = true;
    m_observer.journal(QStringLiteral("Comenzile nu pot fi salvate in baza de date: cele %1 comenzi ramase se "
                                      "preiau la urmatoarea preluare.")
                           .arg(remaining));
}

void OrderRetrieval::journalFailedOrder(const Pending &order, const AppError &error)
{
    m_observer.journal(QStringLiteral("Eroare preluare order_id ") + order.orderId + QStringLiteral(". ") + error.message());
    ++m_failed;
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
            ++m_saved;
            return true;
        } catch (const RetrievalLockLost &) {
            throw;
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
