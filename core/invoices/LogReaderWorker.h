#pragma once

#include "core/invoices/AttentionItem.h"
#include "core/invoices/ErpKeyPair.h"
#include "core/invoices/FoundInvoices.h"
#include "core/invoices/ListedRows.h"
#include "core/invoices/ReadOutcome.h"

#include <QDate>
#include <QList>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>

class InvoiceLog;
class PgConnection;
struct ReadLane;

// Reads the invoice log on a thread of its own, over a connection of its
// own made like the one each read brings (kept while they stay alike): its slots are the reads, each naming
// its job; what it read and how each read ended come out as signals. A job
// its lane no longer wants is not begun, or ends at its next batch.
class LogReaderWorker : public QObject
{
    Q_OBJECT
public:
    explicit LogReaderWorker(ReadLane &lane);
    ~LogReaderWorker() override;

    // Rows of a list come in batches: the rows of its newest firstBatchRows
    // invoices first, so that they are on screen at once, the next ones
    // every batchMs or batchRows rows.
    static constexpr int firstBatchRows = 50;
    static constexpr int batchRows = 2000;
    static constexpr int batchMs = 100;

public slots:
    // Opens the connection ahead of the first read.
    void open(const std::shared_ptr<const PgConnection> &company);
    void readList(quint64 job, const std::shared_ptr<const PgConnection> &company, const QDate &from);
    void readInvoices(quint64 job, const std::shared_ptr<const PgConnection> &company, const QList<qint64> &ids);
    void find(quint64 job, const std::shared_ptr<const PgConnection> &company, const QString &text, int limit);
    void readAttention(quint64 job, const std::shared_ptr<const PgConnection> &company);
    void readJson(quint64 job, const std::shared_ptr<const PgConnection> &company, qint64 idDoc, bool order);

signals:
    void rowsRead(quint64 job, const ListedRows &rows);
    void foundRead(quint64 job, const FoundInvoices &found);
    void attentionRead(quint64 job, const QList<AttentionItem> &items, const QList<ErpKeyPair> &shared);
    void jsonRead(quint64 job, const QString &json);
    void finished(const ReadOutcome &outcome);

private:
    void serve(quint64 job, const std::shared_ptr<const PgConnection> &company, const std::function<void(InvoiceLog &)> &work);
    // Rows of invoices in sent were given out already and are left out.
    void streamRows(quint64 job, class Rows &rows, const QSet<qint64> &sent, class ListTextMaker &texts);
    bool wanted(quint64 job) const;
    // The connection made like company, the one open if it is alike.
    void useSettingsOf(const PgConnection &company);
    void dropConnection();

    ReadLane &m_lane;
    std::unique_ptr<PgConnection> m_company;
    std::unique_ptr<InvoiceLog> m_log;
};
