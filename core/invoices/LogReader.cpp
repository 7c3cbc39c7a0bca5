#include "core/invoices/LogReader.h"

#include "core/common/JobThread.h"
#include "core/db/PgConnection.h"
#include "core/db/StatementCanceller.h"
#include "core/invoices/InvoiceLog.h"
#include "core/invoices/LogReaderWorker.h"

#include <QMetaObject>

LogReader::LogReader(const PgConnection &company, QObject *parent) : QObject(parent), m_company(company)
{
    qRegisterMetaType<ReadOutcome>();
    static const char *const names[] = {"Nolvex list", "Nolvex search", "Nolvex attention", "Nolvex JSON"};
    for (int k = 0; k < KindCount; ++k) {
        Lane &lane = m_lanes[k];
        lane.worker = std::make_unique<LogReaderWorker>(lane.shared, *this);
        lane.thread = std::make_unique<JobThread>(QString::fromLatin1(names[k]),
                                                  [worker = lane.worker.get()] { worker->dropConnection(); });
    }
}

// What is read stops; the threads end, each letting its connection go.
LogReader::~LogReader()
{
    for (Lane &lane : m_lanes)
        supersede(lane, ++m_jobs);
    for (Lane &lane : m_lanes)
        lane.thread.reset();
}

// A newer job of the lane: the older in progress is cancelled by the server.
void LogReader::supersede(Lane &lane, quint64 job)
{
    lane.shared.latest = job;
    const std::lock_guard lock(lane.shared.mutex);
    if (lane.shared.running != 0 && lane.shared.running < job && lane.shared.canceller) {
        lane.shared.cancelled = lane.shared.running;
        lane.shared.canceller->cancel();
    }
}

template <class Work> quint64 LogReader::request(Kind kind, Work work)
{
    Lane &lane = m_lanes[kind];
    const quint64 job = ++m_jobs;
    supersede(lane, job);
    m_kindOf.insert(job, kind);
    ++m_pending;
    ++m_pendingOf[kind];
    // The company's settings as they are now, for the lane's thread; the
    // reader's own numbers name the jobs of every lane.
    lane.thread->post([worker = lane.worker.get(), job, company = m_company.settings(), work](quint64) {
        work(worker, job, company);
    });
    return job;
}

void LogReader::openAhead()
{
    for (const Kind kind : {List, Attention}) {
        Lane &lane = m_lanes[kind];
        lane.thread->post([worker = lane.worker.get(), company = m_company.settings()](quint64) { worker->open(company); });
    }
}

quint64 LogReader::readList(const QDate &from)
{
    return request(List, [from](LogReaderWorker *w, quint64 job, const auto &company) { w->readList(job, company, from); });
}

quint64 LogReader::readInvoices(const QList<qint64> &ids)
{
    return request(List, [ids](LogReaderWorker *w, quint64 job, const auto &company) { w->readInvoices(job, company, ids); });
}

quint64 LogReader::find(const QString &text, int limit)
{
    return request(Search, [text, limit](LogReaderWorker *w, quint64 job, const auto &company) { w->find(job, company, text, limit); });
}

quint64 LogReader::readAttention()
{
    return request(Attention, [](LogReaderWorker *w, quint64 job, const auto &company) { w->readAttention(job, company); });
}

quint64 LogReader::readInvoiceJson(qint64 idDoc)
{
    return request(Json, [idDoc](LogReaderWorker *w, quint64 job, const auto &company) { w->readJson(job, company, idDoc, false); });
}

quint64 LogReader::readOrderJson(qint64 idDoc)
{
    return request(Json, [idDoc](LogReaderWorker *w, quint64 job, const auto &company) { w->readJson(job, company, idDoc, true); });
}

void LogReader::cancel(Kind kind)
{
    if (m_pendingOf[kind] > 0)
        supersede(m_lanes[kind], ++m_jobs);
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
