#pragma once

#include "core/db/SessionLock.h"

#include "core/baselinker/BaseLinkerEndpoint.h"
#include "core/invoices/AttentionItem.h"
#include "core/invoices/ErpKeyPair.h"
#include "core/invoices/FoundInvoices.h"

#include <QDate>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include "core/db/Rows.h"

#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class PgConnection;

// The company database's BaseLinker invoice log and what the ERP knows of
// it: every statement that the invoice window, the retrieval run and the
// import send. A statement outside a transaction the caller began commits
// on its own; an import's invoice is one transaction (its ERP call and its
// outcome).
class InvoiceLog
{
public:
    explicit InvoiceLog(PgConnection &company);

    // The list from a date to today, one row per invoice and order element,
    // newest invoice first, in the columns the grid shows.
    Rows list(const QDate &from);
    // The newest invoices of that list, at most limit, newest first: read
    // from the log alone, so at once, while the list's own statement has
    // its whole result to sort before its first row.
    QList<qint64> newestListedIds(const QDate &from, int limit);
    // The invoices of that list, in its order.
    QList<qint64> listedInvoiceIds(const QDate &from);
    // The invoices of the same days that have no row in it: those whose
    // order is not fetched yet, and those that name no order at all
    // (order_id missing, 0 or not a number), which never get one.
    struct WithoutOrder
    {
        int waiting = 0;
        int none = 0;
    };
    WithoutOrder countWithoutOrder(const QDate &from);
    // What an import changes of one invoice's rows (its outcome, its ERP
    // document, the document's e-Factura message), in the list's columns:
    // one row.
    Rows erpStateOf(qint64 idDoc);
    // Logged invoices of any date whose number, buyer, order_id or
    // marketplace order id holds the text (any case): the newest of them, at
    // most limit. Needs the database's search function (db/invoice_search.sql);
    // without it raises an error that says so.
    using Found = FoundInvoices;
    static constexpr int searchScanLimit = 2000;
    // The longest text looked for; one without three letters or digits in a
    // row is refused too, as the index cannot answer it.
    static constexpr int searchMaxLength = 100;
    Found findInvoices(const QString &text, int limit);
    // The list's rows for these invoices, newest first.
    Rows rowsOf(const QList<qint64> &ids);

    // The invoice's JSON and its order's JSON as stored; empty when absent.
    QString invoiceJson(qint64 idDoc);
    QString orderJson(qint64 idDoc);

    // One retrieval run per company at a time: a lock of this session on the
    // company database, released at the end of the run or with the session.
    // A session the server cut took the lock with it: while it is held, each
    // write of the run takes it again on a new session before anything is
    // written, and raises RetrievalLockLost when another run has it now.
    bool tryLockRetrieval();
    void unlockRetrieval();

    // The first config_baselinker row, if any.
    std::optional<BaseLinkerEndpoint> endpoint();
    // The latest logged invoice date not after the given day, if any.
    std::optional<QDate> latestInvoiceDate(const QDate &notAfter);
    // Logged invoices dated after the given day: id, number, date (at most limit).
    struct DatedInvoice
    {
        qint64 idDoc;
        QString number;
        QDate date;
    };
    QList<DatedInvoice> invoicesAfter(const QDate &day, int limit);
    // Hands one getInvoices reply to the logging function; returns its count of new invoices.
    int logInvoicePage(const QString &reply);

    // Logged invoices whose order is still to be fetched, in id_doc order.
    struct PendingOrder
    {
        qint64 idDoc;
        QString orderId;
        QDate invoiceDate;
    };
    // Read in slices of sliceSize by id_doc, so that no one statement parses
    // the whole log's JSON.
    QList<PendingOrder> pendingOrders(int sliceSize = 1000);
    void saveOrder(qint64 idDoc, const QString &reply);
    // How many invoices are logged on each day from one day to another, both
    // included (days without any left out).
    QMap<QDate, int> invoicesPerDay(const QDate &from, const QDate &to);

    // True when the invoice is logged and no ERP document matches it.
    bool awaitsImport(qint64 idDoc);
    // The same for several invoices in one statement: those that await it.
    QSet<qint64> awaitingImport(const QList<qint64> &ids);
    // Makes the ERP document of one invoice on behalf of an operator; raises
    // the database's refusal.
    void importIntoErp(qint64 idDoc, const QString &operatorName);
    // Records the outcome of the last import (null after success, the refusal
    // after a failure) and returns the invoice's ERP state as erpStateOf()
    // does, in one statement.
    Rows saveImportOutcome(qint64 idDoc, const QVariant &error);
    // Both of them for a success, in one transaction: the document and its
    // recorded outcome are made together or not at all, so an invoice never
    // has a document while its log row says it awaits one. between runs
    // after the ERP's call and before the outcome is written. With
    // anotherFollows, the commit begins the next invoice's transaction in
    // the same round trip; the loop ends with endImportLoop().
    Rows importIntoErpAndRecord(qint64 idDoc, const QString &operatorName, const std::function<void()> &between = {},
                                bool anotherFollows = false);
    void endImportLoop();

    // The company database has Nolvex's write-back tables
    // (db/write_back.sql): the rows then say what was written back, and an
    // outcome recorded queues what is to be. Asked once, unless asked again.
    bool hasWriteBackTables(bool askAgain = false);

private:
    void keepRetrievalLock();

    PgConnection &m_company;
    SessionLock m_runLock{m_company, SessionLock::retrievalKey};
    std::optional<bool> m_writeBackTables;
    bool m_holdsRetrievalLock = false;   // taken, and not let go: kept on a new session too
};
