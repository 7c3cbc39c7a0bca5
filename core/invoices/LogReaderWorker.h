#pragma once

#include "core/db/ConnectionSettings.h"
#include "core/invoices/AttentionItem.h"
#include "core/invoices/ErpKeyPair.h"
#include "core/invoices/FoundInvoices.h"
#include "core/invoices/ListedRows.h"
#include "core/invoices/ReadOutcome.h"

#include <QDate>
#include <QList>
#include <QSet>

#include <functional>
#include <memory>

class InvoiceLog;
class LogReader;
class PgConnection;
struct ReadLane;

// The reads of one lane, on the lane's thread, over a connection of its
// own made from the settings each read brings (kept while they stay
// alike): each read names its job; what it read and how it ended come out
// as the reader's signals. A job its lane no longer wants is not begun, or
// ends at its next batch.
class LogReaderWorker
{
public:
    LogReaderWorker(ReadLane &lane, LogReader &reader);
    ~LogReaderWorker();

    // Rows of a list come in batches: the rows of its newest firstBatchRows
    // invoices first, so that they are on screen at once, the next ones
    // every batchMs or batchRows rows.
    static constexpr int firstBatchRows = 50;
    static constexpr int batchRows = 2000;
    static constexpr int batchMs = 100;

    // Opens the connection ahead of the first read.
    void open(const ConnectionSettings &company);
    void readList(quint64 job, const ConnectionSettings &company, const QDate &from);
    void readInvoices(quint64 job, const ConnectionSettings &company, const QList<qint64> &ids);
    void find(quint64 job, const ConnectionSettings &company, const QString &text, int limit);
    void readAttention(quint64 job, const ConnectionSettings &company);
    void readJson(quint64 job, const ConnectionSettings &company, qint64 idDoc, bool order);

    // Lets the connection go; on the lane's thread, as it ends.
    void dropConnection();

private:
    void serve(quint64 job, const ConnectionSettings &company, const std::function<void(InvoiceLog &)> &work);
    // Rows of invoices in sent were given out already and are left out.
    void streamRows(quint64 job, class Rows &rows, const QSet<qint64> &sent, class ListTextMaker &texts);
    bool wanted(quint64 job) const;
    // The connection made like company, the one open if it is alike.
    void useSettingsOf(const ConnectionSettings &company);
    void ended(const ReadOutcome &outcome);

    ReadLane &m_lane;
    LogReader &m_reader;
    std::unique_ptr<PgConnection> m_company;
    std::unique_ptr<InvoiceLog> m_log;
};
