#pragma once

#include "core/invoices/AttentionItem.h"
#include "core/invoices/ErpKeyPair.h"
#include "core/invoices/FoundInvoices.h"
#include "core/invoices/ListedRows.h"
#include "core/invoices/ReadLane.h"
#include "core/invoices/ReadOutcome.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QObject>

#include <array>
#include <memory>

class JobThread;
class LogReaderWorker;
class PgConnection;

// The reads of the invoice log a window asks for while it goes on taking
// input: the list, a search over the whole log, what needs attention, an
// invoice's or order's JSON. Each kind has a thread and a connection of its
// own (made like the company's as it is at the request), so a long list
// never holds up a JSON. Each request returns at once with the number of its
// job; what it read, then finished(), name that job. A newer request of a
// kind replaces the older: the older's statement is cancelled by the server
// and its rows stop coming. Connect before requesting.
class LogReader : public QObject
{
    Q_OBJECT
public:
    enum Kind { List, Search, Attention, Json, KindCount };

    explicit LogReader(const PgConnection &company, QObject *parent = nullptr);
    // Stops what is read and waits for the threads.
    ~LogReader() override;

    // The list from a date to today, in batches of rowsRead(); or the list's
    // rows of these invoices.
    quint64 readList(const QDate &from);
    quint64 readInvoices(const QList<qint64> &ids);
    quint64 find(const QString &text, int limit);
    quint64 readAttention();
    quint64 readInvoiceJson(qint64 idDoc);
    quint64 readOrderJson(qint64 idDoc);

    // Opens the connections of the list and of what needs attention ahead
    // of their first read, so that the list's first rows come as soon as
    // its statement answers. Not a read: nothing ends, nothing is said; a
    // connection that does not open is tried again by the read.
    void openAhead();
    // Stops the read of that kind in progress, if any: it ends stopped.
    void cancel(Kind kind);
    // True while a read asked for has not ended.
    bool isReading() const { return m_pending > 0; }

signals:
    void rowsRead(quint64 job, const ListedRows &rows);
    void foundRead(quint64 job, const FoundInvoices &found);
    // After a list's rows: the invoices of its days it has no row for.
    void withoutOrderCounted(quint64 job, int count);
    void attentionRead(quint64 job, const QList<AttentionItem> &items, const QList<ErpKeyPair> &shared);
    void jsonRead(quint64 job, const QString &json);
    void finished(const ReadOutcome &outcome);

private:
    friend class LogReaderWorker;
    struct Lane
    {
        ReadLane shared;
        std::unique_ptr<LogReaderWorker> worker;   // used on thread alone
        std::unique_ptr<JobThread> thread;         // ends before the worker goes
    };
    template <class Work> quint64 request(Kind kind, Work work);
    void supersede(Lane &lane, quint64 job);
    void readEnded(const ReadOutcome &outcome);

    const PgConnection &m_company;
    std::array<Lane, KindCount> m_lanes;
    QHash<quint64, Kind> m_kindOf;     // jobs asked for that have not ended
    int m_pending = 0;
    std::array<int, KindCount> m_pendingOf{};
    quint64 m_jobs = 0;
};
