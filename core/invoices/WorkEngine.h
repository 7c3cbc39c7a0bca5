#pragma once

#include "core/baselinker/BaseLinkerOptions.h"
#include "core/invoices/ListedRows.h"
#include "core/invoices/RetrievalPolicy.h"
#include "core/invoices/WorkOutcome.h"

#include <QDate>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class PgConnection;
class StatementCanceller;
class WorkRunner;
struct Session;

// The long work on a company's invoice log: a retrieval from BaseLinker and
// an import into the ERP of many invoices. It goes on in a thread of its
// own, over a connection and network access of its own made like those of
// the one who starts it, so that the window stays free and a command line
// run does the very same work. Journal lines (kept in the company's journal
// file too), progress and the invoices changed come out as signals, queued
// to the thread that made the engine; finished() ends each piece of work.
// One piece of work at a time.
//
// A stop is seen inside every wait within a second: the limiter's turn, a
// blocked token's count-down, the BaseLinker call in flight (given its
// grace), and a statement the database is running, which the server cancels
// and which then leaves nothing behind.
class WorkEngine : public QObject
{
    Q_OBJECT
public:
    WorkEngine(BaseLinkerOptions options, RetrievalPolicy policy, QObject *parent = nullptr);
    // Asks the work in progress to stop, and waits for it.
    ~WorkEngine() override;

    const BaseLinkerOptions &options() const { return m_options; }

    // Each returns at once with the number of the job it started, which its
    // finished() names; 0, starting nothing, while work goes on. Connect to
    // finished() before starting: a job that fails at once may end before
    // the caller's next statement. The work takes a connection like
    // company's, for the session's company and operator as they are now.
    quint64 startRetrieval(const PgConnection &company, const Session &session);
    // Imports the invoices in the order given.
    quint64 startImport(const PgConnection &company, const Session &session, const QList<qint64> &ids);
    // Imports the invoices the list shows from the date on, with no filter.
    quint64 startImportListed(const PgConnection &company, const Session &session, const QDate &from);

    // Journal blocks of a run nobody watches say so in their heading.
    void setUnattended(bool unattended) { m_unattended = unattended; }

    // From any thread; returns at once, the server's cancel of a statement
    // in progress going out on another thread.
    void stop();

    // Called on the engine's own thread after each invoice of an import,
    // the work waiting meanwhile (tests, measurements).
    void setImportStepHook(std::function<void(qint64 idDoc)> hook) { m_importStepHook = std::move(hook); }
    // Called on the engine's thread between an invoice's ERP call and its
    // outcome written, inside their transaction (tests).
    void setImportMidwayHook(std::function<void(qint64 idDoc)> hook) { m_importMidwayHook = std::move(hook); }
    // A start returns only once its job has ended and finished() was
    // emitted (tests: a job that ends before the starter's next statement).
    void setStartReturnsAfterEnd(bool after) { m_startReturnsAfterEnd = after; }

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
    friend class WorkRunner;
    class Observer;
    struct Job;
    std::unique_ptr<Job> makeJob(WorkOutcome::Kind kind, const PgConnection &company, const Session &session);
    quint64 start(std::unique_ptr<Job> job);
    void run(Job &job);
    void runQueued(quint64 number);
    void retrieve(Job &job, WorkOutcome &outcome);
    void importInvoices(Job &job, QList<qint64> ids, WorkOutcome &outcome);
    void journal(Job &job, const QString &line);
    void leaveJournalFile(Job &job);

    const BaseLinkerOptions m_options;
    const RetrievalPolicy m_policy;
    QThread m_thread;
    std::unique_ptr<WorkRunner> m_worker;   // lives in m_thread; its slots run the jobs
    std::mutex m_queueMutex;
    std::shared_ptr<Job> m_queued;          // the job handed to the worker, until it takes it
    std::atomic_bool m_running{false};
    std::atomic_bool m_stop{false};
    std::mutex m_cancellerMutex;
    std::shared_ptr<StatementCanceller> m_canceller;   // the work's connection's, while it runs
    std::function<void(qint64)> m_importStepHook;
    std::function<void(qint64)> m_importMidwayHook;
    bool m_startReturnsAfterEnd = false;
    quint64 m_jobs = 0;
    bool m_unattended = false;
};
