#include "core/invoices/LogReader.h"

#include "core/common/JobThread.h"
#include "core/common/RunStopped.h"
#include "core/common/StopToken.h"
#include "core/db/PgConnection.h"
#include "core/invoices/AttentionLog.h"
#include "core/invoices/InvoiceLog.h"
#include "core/invoices/ListTextMaker.h"
#include "core/login/Session.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QSet>

#include <atomic>
#include <mutex>

// One kind of read: its thread, the connection it reads over there, and
// what the reader's thread and the lane's share of the jobs.
struct LogReader::Lane
{
    // Used on the lane's thread alone.
    std::unique_ptr<PgConnection> connection;
    std::unique_ptr<InvoiceLog> log;
    std::unique_ptr<AttentionLog> attention;
    // Shared.
    std::atomic<quint64> latest{0};   // a job older than this is not wanted any more
    std::mutex mutex;                 // guards the three below
    quint64 running = 0;
    quint64 stopped = 0;              // the job stopped for a newer one
    StopToken stop;                   // the running job's
    // Last: ends, its job waited for, before the connection goes.
    std::unique_ptr<JobThread> thread;

    bool wanted(quint64 job) const { return job >= latest.load(); }
    // The connection made like company, the one open if it is alike.
    InvoiceLog &logLike(const ConnectionSettings &company)
    {
        if (connection && connection->settings() != company)
            drop();
        if (!connection) {
            connection = std::make_unique<PgConnection>(PgConnection::uniqueName(QStringLiteral("read")), company);
            log = std::make_unique<InvoiceLog>(*connection);
            attention = std::make_unique<AttentionLog>(*connection);
        }
        return *log;
    }
    void drop()
    {
        attention.reset();
        log.reset();
        connection.reset();
    }
};

LogReader::LogReader(const Session &session, QObject *parent) : QObject(parent), m_session(session)
{
    qRegisterMetaType<ReadOutcome>();
    static const char *const names[] = {"Nolvex list", "Nolvex search", "Nolvex attention", "Nolvex JSON"};
    for (int k = 0; k < KindCount; ++k) {
        auto lane = std::make_unique<Lane>();
        // The connection is let go on the thread that used it, as it ends.
        lane->thread = std::make_unique<JobThread>(QString::fromLatin1(names[k]), [l = lane.get()] { l->drop(); });
        m_lanes[k] = std::move(lane);
    }
}

// What is read stops; the threads end, each letting its connection go.
LogReader::~LogReader()
{
    for (const auto &lane : m_lanes)
        supersede(*lane, ++m_jobs);
    for (const auto &lane : m_lanes)
        lane->thread.reset();
}

// A newer job of the lane: the older in progress is stopped, its statement
// cancelled by the server.
void LogReader::supersede(Lane &lane, quint64 job)
{
    lane.latest = job;
    StopToken stop;
    {
        const std::lock_guard lock(lane.mutex);
        if (lane.running == 0 || lane.running >= job)
            return;
        lane.stopped = lane.running;
        stop = lane.stop;
    }
    stop.stop();
}

quint64 LogReader::request(Kind kind, Read read)
{
    Lane &lane = *m_lanes[kind];
    const quint64 job = ++m_jobs;
    supersede(lane, job);
    m_kindOf.insert(job, kind);
    ++m_pending;
    ++m_pendingOf[kind];
    // The company's settings as they are now, for the lane's thread; the
    // reader's own numbers name the jobs of every lane.
    lane.thread->post([this, l = &lane, job, company = m_session.companyDatabase, read = std::move(read)](quint64) {
        serve(*l, job, company, read);
    });
    return job;
}

// One read, stopped by the lane's next. A read stopped leaves its session
// serving (its statement cancelled) or gone (the next read opens another).
void LogReader::serve(Lane &lane, quint64 job, const ConnectionSettings &company, const Read &read)
{
    ReadOutcome outcome{job, {}, false};
    if (lane.wanted(job)) {
        const StopToken stop;
        {
            const std::lock_guard lock(lane.mutex);
            lane.running = job;
            lane.stop = stop;
        }
        // Superseded as it began: the newer job's request may have missed it.
        if (!lane.wanted(job))
            stop.stop();
        try {
            InvoiceLog &log = lane.logLike(company);
            const PgConnection::Serving serving = lane.connection->serve(stop);
            read(lane, log, job);
        } catch (const RunStopped &) {
            outcome.stopped = true;
        } catch (...) {
            outcome.error = std::current_exception();
        }
        bool stopped = false;
        {
            const std::lock_guard lock(lane.mutex);
            lane.running = 0;
            stopped = lane.stopped == job;
        }
        // Whatever a read that is no longer wanted met (its cancel, say) is
        // not news to anyone.
        if (stopped || !lane.wanted(job)) {
            outcome.stopped = true;
            outcome.error = nullptr;
        }
    } else {
        outcome.stopped = true;
    }
    // The reader counts its reads on its own thread.
    QMetaObject::invokeMethod(this, [this, outcome] { readEnded(outcome); }, Qt::QueuedConnection);
}

void LogReader::openAhead()
{
    for (const Kind kind : {List, Attention}) {
        Lane &lane = *m_lanes[kind];
        lane.thread->post([l = &lane, company = m_session.companyDatabase](quint64) {
            InvoiceLog &log = l->logLike(company);
            Q_UNUSED(log);
            if (l->connection->isConnected())
                return;
            try {
                l->connection->read(QStringLiteral("select 1"));
            } catch (...) {
                // Not a read anyone asked for: the first read opens the
                // connection again and says what keeps it from opening.
                l->drop();
            }
        });
    }
}

void LogReader::streamRows(Lane &lane, quint64 job, Rows &rows, const QSet<qint64> &sent, ListTextMaker &texts)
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
            if (!lane.wanted(job))
                throw RunStopped();
            batch.squeeze();
            emit rowsRead(job, batch);
            limit = batchRows;
            batch = ListedRows();
            batch.reserve(limit);
            sinceLast.restart();
        }
    }
    if (!batch.isEmpty()) {
        batch.squeeze();
        emit rowsRead(job, batch);
    }
}

void LogReader::readListOn(Lane &lane, InvoiceLog &log, quint64 job, const QDate &from)
{
    // The newest invoices' rows first, through the one-invoice statement
    // (their document and message looked up by index): on screen at once.
    // The list's statement then brings the rest, those left out.
    ListTextMaker texts;
    const QList<qint64> newest = log.newestListedIds(from, firstBatchRows);
    const QSet<qint64> sent(newest.cbegin(), newest.cend());
    if (!newest.isEmpty()) {
        Rows first = log.rowsOf(newest);
        ListedRows batch;
        texts.newResult();
        while (first.next())
            texts.take(first, batch);
        if (!lane.wanted(job))
            throw RunStopped();
        if (!batch.isEmpty())
            emit rowsRead(job, batch);
    }
    Rows rows = log.list(from);
    streamRows(lane, job, rows, sent, texts);
    const InvoiceLog::WithoutOrder withoutOrder = log.countWithoutOrder(from);
    if (!lane.wanted(job))
        throw RunStopped();
    emit withoutOrderCounted(job, withoutOrder.waiting, withoutOrder.none);
}

quint64 LogReader::readList(const QDate &from)
{
    return request(List, [this, from](Lane &lane, InvoiceLog &log, quint64 job) { readListOn(lane, log, job, from); });
}

quint64 LogReader::readInvoices(const QList<qint64> &ids)
{
    return request(List, [this, ids](Lane &lane, InvoiceLog &log, quint64 job) {
        ListTextMaker texts;
        Rows rows = log.rowsOf(ids);
        streamRows(lane, job, rows, {}, texts);
    });
}

quint64 LogReader::find(const QString &text, int limit)
{
    return request(Search, [this, text, limit](Lane &, InvoiceLog &log, quint64 job) { emit foundRead(job, log.findInvoices(text, limit)); });
}

quint64 LogReader::readAttention()
{
    return request(Attention, [this](Lane &lane, InvoiceLog &, quint64 job) {
        const QList<AttentionItem> items = lane.attention->needingAttention();
        emit attentionRead(job, items, lane.attention->invoicesSharingErpKeyAnywhere());
    });
}

quint64 LogReader::readInvoiceJson(qint64 idDoc)
{
    return request(Json, [this, idDoc](Lane &, InvoiceLog &log, quint64 job) { emit jsonRead(job, log.invoiceJson(idDoc)); });
}

quint64 LogReader::readOrderJson(qint64 idDoc)
{
    return request(Json, [this, idDoc](Lane &, InvoiceLog &log, quint64 job) { emit jsonRead(job, log.orderJson(idDoc)); });
}

void LogReader::cancel(Kind kind)
{
    if (m_pendingOf[kind] > 0)
        supersede(*m_lanes[kind], ++m_jobs);
}

void LogReader::readEnded(const ReadOutcome &outcome)
{
    const auto kind = m_kindOf.constFind(outcome.job);
    if (kind != m_kindOf.cend()) {
        --m_pending;
        --m_pendingOf[*kind];
        m_kindOf.erase(kind);
    }
    emit finished(outcome);
}
