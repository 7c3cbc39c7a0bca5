#pragma once

#include "core/baselinker/BaseLinkerClient.h"
#include "core/invoices/InvoiceLog.h"
#include "core/invoices/RetrievalObserver.h"
#include "core/invoices/RetrievalPolicy.h"

class AttentionLog;
class ShopCalls;

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>


// One retrieval: every invoice since the latest one logged, then the order
// of every logged invoice that still lacks it. Errors of the invoice phase
// end the run; a failed order is a journal line and the run goes on, except
// when going on cannot help (token blocked for long, database gone). A stop
// asked for ends the run after the call in progress; what was stored stays.
class RetrievalRun
{
public:
    RetrievalRun(InvoiceLog &log, AttentionLog &attention, ShopCalls &shop, RetrievalPolicy policy, RetrievalObserver &observer);

    // How the run ended, when it ended without an error.
    struct Outcome
    {
        bool stopped = false;    // by the operator's stop
        bool complete = false;   // every phase ran to its end, nothing failed or set aside
    };
    // Raises RetrievalBusy when another run holds the company's lock.
    Outcome run();

    // What the run stored so far, also after it raised.
    int newInvoices() const { return m_newInvoices; }
    int ordersSaved() const { return m_ordersSaved; }

    // The journal's time stamp: the user's short date and long time.
    static QString journalTime();

private:
    QString startTime();
    void journalFutureInvoices();
    void journalSharedErpKeys();
    void retrieveInvoices(BaseLinkerClient &client, const QString &from);
    QDate latestTodayAnywhere() const;
    void logInvoicePage(const QByteArray &reply);
    void logInvoicesSplit(const QList<QByteArray> &invoices);
    void journalStamped(const QString &text);
    bool runPhases(BaseLinkerClient &client, const QString &from);

    InvoiceLog &m_log;
    AttentionLog &m_attention;
    ShopCalls &m_shop;
    RetrievalPolicy m_policy;
    RetrievalObserver &m_observer;
    int m_invoicePages = 0;   // stored
    int m_ordersSaved = 0;    // by the orders phase, so far
    int m_invoicesReceived = 0;
    int m_newInvoices = 0;   // as the logging function counts them
    int m_setAside = 0;      // refused one by one, each with its journal line
};
