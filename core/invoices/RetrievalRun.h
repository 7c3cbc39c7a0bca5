#pragma once

#include "core/baselinker/BaseLinkerClient.h"
#include "core/invoices/InvoiceLog.h"

#include <QString>

class AppError;
class QJsonArray;

// What a retrieval run tells its window as it goes.
class RetrievalObserver
{
public:
    virtual ~RetrievalObserver() = default;
    // A line for the journal, time stamp included.
    virtual void journal(const QString &line) = 0;
    // Where the run stands ("Comenzi 3 / 40"); empty when a phase ends.
    virtual void progress(const QString &text) = 0;
};

// One retrieval: every invoice since the latest one logged, then the order
// of every logged invoice that still lacks it. Errors of the invoice phase
// end the run; a failed order is a journal line and the run goes on, except
// when going on cannot help (blocked token, database gone).
class RetrievalRun
{
public:
    RetrievalRun(InvoiceLog &log, BaseLinkerOptions options, RetrievalObserver &observer);

    void run();

    // The journal's time stamp: the user's short date and long time.
    static QString timeStamp();

private:
    BaseLinkerEndpoint configuredEndpoint();
    QString startTime();
    void journalFutureInvoices();
    void journalSharedErpKeys();
    void retrieveInvoices(BaseLinkerClient &client, const QString &from);
    void logInvoicePage(const QString &reply);
    void logInvoicesSplit(const QJsonArray &invoices);
    void retrieveOrders(BaseLinkerClient &client);
    bool saveFetchedOrder(const InvoiceLog::PendingOrder &order, const QString &reply);
    void journalFailedOrder(const InvoiceLog::PendingOrder &order, const AppError &error);
    void journalStamped(const QString &text);

    InvoiceLog &m_log;
    BaseLinkerOptions m_options;
    RetrievalObserver &m_observer;
};
