#pragma once

#include "core/invoices/AttentionItem.h"
#include "core/invoices/ErpKeyPair.h"
#include "core/invoices/FoundInvoices.h"
#include "core/invoices/ListedRows.h"
#include "core/invoices/ReadOutcome.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QObject>

#include <array>
#include <functional>
#include <memory>

class InvoiceLog;
class ListTextMaker;
class Rows;
struct ConnectionSettings;
struct Session;

// The reads of the invoice log a window asks for while it goes on taking
// input: the list, a search over the whole log, what needs attention, an
// invoice's or order's JSON. Each kind is a lane: a thread and a connection
// of its own (made like the session's company database as it is at the
// request, and kept while alike), so a long list never holds up a JSON.
// Each request is a job of its lane, with a stop of its own; it returns at
// once with the job's number, and what it read, then finished(), name that
// job. A newer request of a lane replaces the older: the older's stop is
// asked, its statement cancelled by the server and its rows stop coming.
// Connect before requesting.
class LogReader : public QObject
{
    Q_OBJECT
public:
    enum Kind { List, Search, Attention, Json, KindCount };

    explicit LogReader(const Session &session, QObject *parent = nullptr);
    // Stops what is read and waits for the threads.
    ~LogReader() override;

    // Rows of a list come in batches: the rows of its newest firstBatchRows
    // invoices first, so that they are on screen at once, the next ones
    // every batchMs or batchRows rows.
    static constexpr int firstBatchRows = 50;
    static constexpr int batchRows = 2000;
    static constexpr int batchMs = 100;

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
    void withoutOrderCounted(quint64 job, int waiting, int none);
    void attentionRead(quint64 job, const QList<AttentionItem> &items, const QList<ErpKeyPair> &shared);
    void jsonRead(quint64 job, const QString &json);
    void finished(const ReadOutcome &outcome);

private:
    struct Lane;
    using Read = std::function<void(Lane &lane, InvoiceLog &log, quint64 job)>;
    quint64 request(Kind kind, Read read);
    void supersede(Lane &lane, quint64 job);
    // On the lane's thread: one read, and its end told to the reader's.
    void serve(Lane &lane, quint64 job, const ConnectionSettings &company, const Read &read);
    void readListOn(Lane &lane, InvoiceLog &log, quint64 job, const QDate &from);
    // Rows of invoices in sent were given out already and are left out.
    void streamRows(Lane &lane, quint64 job, Rows &rows, const QSet<qint64> &sent, ListTextMaker &texts);
    void readEnded(const ReadOutcome &outcome);

    const Session &m_session;
    std::array<std::unique_ptr<Lane>, KindCount> m_lanes;
    QHash<quint64, Kind> m_kindOf;     // jobs asked for that have not ended
    int m_pending = 0;
    std::array<int, KindCount> m_pendingOf{};
    quint64 m_jobs = 0;
};
