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

// Pages of confirmed orders, oldest first, by period: the pending invoices
// whose days lie within the margin of one another make one period, from
// the margin before the first of them to the end of the last one's day, and
// the pages go over each period in turn, skipping the months between them.
// One stale invoice months old thus costs the pages of its own days at most
// (or a call of its own), never the pages of every order since it. A
// period whose invoices the log's invoices of those days outnumber a
// hundred to one (the log standing for the orders) is asked for alone.
//
// Each pending invoice whose order a page holds is served from it. A full
// page may end inside a second that has more orders (or more elements of
// its last order) than it holds: its last second is served by the next
// page, which starts at that second rather than one after it, so no order
// at a page's end is lost or cut (only a second with more than a page of
// orders moves on by one, leaving its overflow to the one-by-one calls).
// A period's paging stops once its pending orders are found, a page is not
// full, the pages pass its last day, or going on would cost more calls than
// asking for the rest alone: never more pages than orders still wanted,
// and, within the pending days, no more than the pace so far says they
// need. The pages of the margin, which shops fill with orders never
// invoiced, are not taken for that pace. A server that does not move on (a
// page ending before the time asked for, or no later start to ask for
// next) ends the paging too. Returns the invoices the pages did not serve;
// nothing when the phase has ended.
std::optional<QList<OrderRetrieval::Pending>> OrderRetrieval::fetchInPages(const QList<Pending> &pending)
{
    QList<int> dated;   // the invoices the pages can serve, by date
    for (int i = 0; i < pending.size(); ++i)
        if (jsonId(QJsonValue(pending[i].orderId)) >= 0 && pending[i].invoiceDate.isValid())
            dated.append(i);
    std::stable_sort(dated.begin(), dated.end(),
                     [&](int a, int b) { return pending[a].invoiceDate < pending[b].invoiceDate; });
    QSet<int> served;
    qint64 pagedTo = std::numeric_limits<qint64>::min();   // no page is asked again before this
    for (qsizetype first = 0; first < dated.size();) {
        qsizetype end = first + 1;
        while (end < dated.size()
               && pending[dated[end]].invoiceDate.addDays(-m_policy.ordersMarginDays) <= pending[dated[end - 1]].invoiceDate.addDays(1))
            ++end;
        if (!fetchPeriodInPages(pending, dated.mid(first, end - first), served, pagedTo))
            return std::nullopt;
        first = end;
    }
    QList<Pending> rest;
    for (int i = 0; i < pending.size(); ++i)
        if (!served.contains(i))
            rest.append(pending[i]);
    return rest;
}

bool OrderRetrieval::fetchPeriodInPages(const QList<Pending> &pending, const QList<int> &members, QSet<int> &served,
                                        qint64 &pagedTo)
{
    const QDate firstDay = pending[members.first()].invoiceDate;
    const QDate lastDay = pending[members.last()].invoiceDate;
    qint64 logged = 0;
    for (const int count : m_log.invoicesPerDay(firstDay.addDays(-m_policy.ordersMarginDays), lastDay))
        logged += count;
    const qsizetype wantedCount = members.size();
    if ((logged + BaseLinkerClient::pageSize - 1) / BaseLinkerClient::pageSize >= wantedCount)
        return true;   // asked for alone: no more calls than the pages would take

    QHash<qint64, QList<int>> wanted;   // order id -> pending invoices waiting for it
    for (const int i : members)
        wanted[jsonId(QJsonValue(pending[i].orderId))].append(i);
    int servedHere = 0;
    qint64 from = qMax(unixTime(firstDay.addDays(-m_policy.ordersMarginDays)), pagedTo);
    const qint64 pendingFrom = unixTime(firstDay);
    const qint64 pastLatest = unixTime(lastDay.addDays(1));
    qint64 paceFrom = -1;   // where the pages reached the pending days
    int pacePages = 0;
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
            return false;
        }
        const QByteArray body = reply.toUtf8();
        const QList<QByteArray> elements = rawArrayElements(body, QStringLiteral("orders"));
        if (elements.size() != QJsonDocument::fromJson(body).object().value(QStringLiteral("orders")).toArray().size())
            return true;   // not a reply to serve from: the rest go one by one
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
                ++servedHere;
                if (!goOn) {
                    journalSavingImpossible(int(pending.size() - served.size()));
                    return false;
                }
            }
        }
        pagedTo = qMax(pagedTo, lastConfirmed);
        const qsizetype unserved = wantedCount - servedHere;
        if (unserved == 0 || !full || lastConfirmed < from || lastConfirmed >= pastLatest || pagesAsked >= unserved)
            return true;
        if (lastConfirmed >= pendingFrom) {
            if (paceFrom < 0)
                paceFrom = qMax(from, pendingFrom);
            ++pacePages;
            const qint64 covered = qMax<qint64>(1, lastConfirmed - paceFrom);
            const qint64 pagesToGo = ((pastLatest - lastConfirmed) * pacePages + covered - 1) / covered;
            if (pagesToGo >= unserved)
                return true;
        }
        const qint64 next = nextFromLast ? lastConfirmed : lastConfirmed + 1;
        if (next <= from)
            return true;
        from = next;
    }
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
