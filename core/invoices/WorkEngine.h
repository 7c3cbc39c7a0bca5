#pragma once

#include "core/baselinker/BaseLinkerOptions.h"
#include "core/common/JobThread.h"
#include "core/common/StopToken.h"
#include "core/invoices/ListedRows.h"
#include "core/invoices/RetrievalPolicy.h"
#include "core/invoices/WorkJob.h"
#include "core/invoices/WorkOutcome.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class PgConnection;
class WorkProbe;

// The long work on a company's invoice log: a retrieval from BaseLinker, an
// import into the ERP of many invoices, a write-back to the shop. Each is a
// WorkJob, which run() does on the calling thread: a run without a window
// calls it on its own thread, over its own connection (the one its login
// used); a window posts the same job to the engine's thread (post()), where
// the job makes its connection, and stays free meanwhile. Journal lines
// (kept in the company's journal file too), progress and the invoices
// changed come out as signals as the work goes, on the job's thread;
// finished() ends each job, naming it.
//
// The job's stop reaches every wait it ends: the limiter's turn, a blocked
// token's count-down, the BaseLinker call in flight (given its grace), and
// a statement the database is running, which the server cancels and which
// then leaves nothing behind.
class WorkEngine : public QObject
{
    Q_OBJECT
public:
    // probe: what tests and the benchmarks watch of every job; none at work.
    WorkEngine(BaseLinkerOptions options, RetrievalPolicy policy, WorkProbe *probe = nullptr, QObject *parent = nullptr);
    // Stops the posted job in progress, and waits for it.
    ~WorkEngine() override;

    const BaseLinkerOptions &options() const { return m_options; }

    // The one way work is done: the job, on the calling thread.
    WorkOutcome run(WorkJob job);
    // The job on the engine's thread; returns at once with the number its
    // finished() names, 0, starting nothing, while a posted job goes on.
    // Its stop is the job's own, which the poster keeps.
    quint64 post(WorkJob job);

    // How often the invoices imported are handed over (and progress said).
    static constexpr int reportEveryMs = 50;

signals:
    void journalLine(const QString &line);
    // The phase, done of total (total 0: no count known), the BaseLinker
    // calls the phase still has to make (0: unknown); an empty phase at the end.
    void progressed(const QString &phase, int done, int total, int callsLeft);
    // What the run's call at hand waits for: its turn at the limit, the
    // reply, or nothing any more.
    void callWaiting(const CallWait &wait);
    // Imported, refused or found already imported: what an import changes
    // of their rows (InvoiceLog::erpStateOf), one row an invoice.
    void invoicesImported(const QList<qint64> &ids, const ListedRows &rows);
    void finished(const WorkOutcome &outcome);

private:
    class Observer;
    class ProbeOnOwnerThread;
    struct Running;
    WorkOutcome run(WorkJob &job, quint64 number);
    WorkOutcome work(Running &running);
    void retrieve(Running &running, WorkOutcome &outcome);
    void importInvoices(Running &running, WorkOutcome &outcome);
    void writeBack(Running &running, WorkOutcome &outcome);
    void giveUpWriteBack(Running &running, WorkOutcome &outcome);
    void emitWriteBackStates(Running &running, QList<qint64> ids);
    void journal(Running &running, const QString &line);
    void leaveJournalFile(Running &running);

    BaseLinkerOptions m_options;
    const RetrievalPolicy m_policy;
    WorkProbe *const m_probe;
    const std::unique_ptr<ProbeOnOwnerThread> m_ownerProbe;   // m_probe, reached from any thread
    std::atomic<quint64> m_jobs{0};
    std::atomic_bool m_posted{false};   // a posted job goes on
    std::mutex m_postedMutex;
    StopToken m_postedStop;   // the posted job in progress's
    JobThread m_thread;       // last: ends, its job waited for, before the rest goes
};
