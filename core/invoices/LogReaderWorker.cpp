#include "core/invoices/LogReaderWorker.h"

#include "core/common/RunStopped.h"
#include "core/db/PgConnection.h"
#include "core/db/StatementCanceller.h"
#include "core/invoices/InvoiceLog.h"
#include "core/invoices/ListTextMaker.h"
#include "core/invoices/LogReader.h"
#include "core/invoices/ReadLane.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QSet>

LogReaderWorker::LogReaderWorker(ReadLane &lane, LogReader &reader) : m_lane(lane), m_reader(reader) {}

LogReaderWorker::~LogReaderWorker() = default;

// The reader counts its reads on its own thread.
void LogReaderWorker::ended(const ReadOutcome &outcome)
{
    QMetaObject::invokeMethod(&m_reader, [reader = &m_reader, outcome] { reader->readEnded(outcome); }, Qt::QueuedConnection);
}

bool LogReaderWorker::wanted(quint64 job) const
{
    return job >= m_lane.latest.load();
}

void LogReaderWorker::dropConnection()
{
    {
        const std::lock_guard lock(m_lane.mutex);
        m_lane.canceller.reset();
    }
    m_log.reset();
    m_company.reset();
}

void LogReaderWorker::useSettingsOf(const ConnectionSettings &company)
{
    if (m_company && m_company->settings() != company)
        dropConnection();
    if (!m_company) {
        m_company = std::make_unique<PgConnection>(PgConnection::uniqueName(QStringLiteral("read")), company);
        m_log = std::make_unique<InvoiceLog>(*m_company);
        const std::lock_guard lock(m_lane.mutex);
        m_lane.canceller = m_company->canceller();
    }
}

void LogReaderWorker::open(const ConnectionSettings &company)
{
    useSettingsOf(company);
    if (m_company->isConnected())
        return;
    try {
        m_company->read(QStringLiteral("select 1"));
    } catch (...) {
        // Not a read anyone asked for: the first read opens the connection
        // again and says what keeps it from opening.
        dropConnection();
    }
}

// One read: on the open connection while the settings are alike, on a new
// one otherwise. A read stopped by a cancel leaves its connection refusing
// every statement: the next read opens another.
void LogReaderWorker::serve(quint64 job, const ConnectionSettings &company,
                            const std::function<void(InvoiceLog &)> &work)
{
    ReadOutcome outcome{job, {}, false};
    if (!wanted(job)) {
        outcome.stopped = true;
        ended(outcome);
        return;
    }
    useSettingsOf(company);
    {
        const std::lock_guard lock(m_lane.mutex);
        m_lane.running = job;
    }
    try {
        work(*m_log);
    } catch (const RunStopped &) {
        outcome.stopped = true;
    } catch (...) {
        outcome.error = std::current_exception();
    }
    bool cancelled = false;
    {
        const std::lock_guard lock(m_lane.mutex);
        m_lane.running = 0;
        cancelled = m_lane.cancelled == job;
    }
    // Whatever a read that is no longer wanted met (its cancel, say) is not
    // news to anyone.
    if (cancelled || !wanted(job)) {
        outcome.stopped = true;
        outcome.error = nullptr;
    }
    if (cancelled)
        dropConnection();
    ended(outcome);
}

void LogReaderWorker::streamRows(quint64 job, Rows &rows, const QSet<qint64> &sent, ListTextMaker &texts)
{
    // A batch is made with room for its rows, and sent without the room it
    // did not use: the window keeps the batches as they are.
    ListedRows batch;
    int limit = firstBatchRows;
    batch.reserve(limit);
    QElapsedTimer sinceLast;
    sinceLast.start();
    texts.newResult();
    while (rows.next()) {
        if (!sent.isEmpty() && sent.contains(rows.value(0).toLongLong()))
            continue;
        texts.take(rows, batch);
        if (batch.rowCount() >= limit || sinceLast.elapsed() >= batchMs) {
            if (!wanted(job))
                throw RunStopped();
            batch.squeeze();
            emit m_reader.rowsRead(job, batch);
            limit = batchRows;
            batch = ListedRows();
            batch.reserve(limit);
            sinceLast.restart();
        }
    }
    if (!batch.isEmpty()) {
        batch.squeeze();
        emit m_reader.rowsRead(job, batch);
    }
}

void LogReaderWorker::readList(quint64 job, const ConnectionSettings &company, const QDate &from)
{
    serve(job, company, [&](InvoiceLog &log) {
        // The newest invoices' rows first, through the one-invoice statement
        // (their document and message looked up by index): on screen at
        // once. The list's statement then brings the rest, those left out.
        ListTextMaker texts;
        const QList<qint64> newest = log.newestListedIds(from, firstBatchRows);
        const QSet<qint64> sent(newest.cbegin(), newest.cend());
        if (!newest.isEmpty()) {
            Rows first = log.rowsOf(newest);
            ListedRows batch;
            texts.newResult();
            while (first.next())
                texts.take(first, batch);
            if (!wanted(job))
                throw RunStopped();
            if (!batch.isEmpty())
                emit m_reader.rowsRead(job, batch);
        }
        Rows rows = log.list(from);
        streamRows(job, rows, sent, texts);
        const int withoutOrder = log.countWithoutOrder(from);
        if (!wanted(job))
            throw RunStopped();
        emit m_reader.withoutOrderCounted(job, withoutOrder);
    });
}

void LogReaderWorker::readInvoices(quint64 job, const ConnectionSettings &company, const QList<qint64> &ids)
{
    serve(job, company, [&](InvoiceLog &log) {
        ListTextMaker texts;
        Rows rows = log.rowsOf(ids);
        streamRows(job, rows, {}, texts);
    });
}

void LogReaderWorker::find(quint64 job, const ConnectionSettings &company, const QString &text, int limit)
{
    serve(job, company, [&](InvoiceLog &log) { emit m_reader.foundRead(job, log.findInvoices(text, limit)); });
}

void LogReaderWorker::readAttention(quint64 job, const ConnectionSettings &company)
{
    serve(job, company, [&](InvoiceLog &log) {
        const QList<AttentionItem> items = log.needingAttention();
        emit m_reader.attentionRead(job, items, log.invoicesSharingErpKeyAnywhere());
    });
}

void LogReaderWorker::readJson(quint64 job, const ConnectionSettings &company, qint64 idDoc, bool order)
{
    serve(job, company, [&](InvoiceLog &log) { emit m_reader.jsonRead(job, order ? log.orderJson(idDoc) : log.invoiceJson(idDoc)); });
}
