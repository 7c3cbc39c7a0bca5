#pragma once

#include "core/invoices/InvoiceLog.h"

#include <QDate>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

class AppError;
class BaseLinkerClient;
class RetrievalObserver;
struct RetrievalPolicy;

// The orders phase of a retrieval run: the order of every logged invoice that
// still lacks it. Many pending orders come in pages of getOrders by
// confirmation time; those the pages do not bring, or all when few are
// pending, one by one. Each order found is stored as the reply a call for it
// alone would have given.
class OrderRetrieval
{
public:
    // saved counts the orders stored, also when a stop or an error ends the phase.
    OrderRetrieval(InvoiceLog &log, BaseLinkerClient &client, const RetrievalPolicy &policy, RetrievalObserver &observer,
                   int &saved);

    void run();
    // Orders stored, and orders that could not be fetched or stored (each
    // with its journal line), so far.
    int saved() const { return m_saved; }
    int failed() const { return m_failed; }
    // The phase ended before every pending order was asked for: the rest
    // waits for the next run.
    bool endedEarly() const { return m_endedEarly; }

private:
    using Pending = InvoiceLog::PendingOrder;
    std::optional<QList<Pending>> fetchInPages(const QList<Pending> &pending);
    // One period's pages; false when the phase has ended.
    bool fetchPeriodInPages(const QList<Pending> &pending, const QList<int> &members, QSet<int> &served, qint64 &pagedTo);
    void fetchOneByOne(const QList<Pending> &pending);
    bool saveFetchedOrder(const Pending &order, const QString &reply);
    void journalFailedOrder(const Pending &order, const AppError &error);
    void journalSavingImpossible(int remaining);
    void checkStop() const;

    InvoiceLog &m_log;
    BaseLinkerClient &m_client;
    const RetrievalPolicy &m_policy;
    RetrievalObserver &m_observer;
    int &m_saved;
    int m_failed = 0;
    bool m_endedEarly = false;
};
