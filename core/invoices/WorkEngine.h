#pragma once

#include "core/baselinker/BaseLinkerOptions.h"
#include "core/common/JobThread.h"
#include "core/common/StopToken.h"
#include "core/invoices/ListedRows.h"
#include "core/invoices/RetrievalPolicy.h"
#include "core/invoices/WorkOutcome.h"

#include <QDate>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class PgConnection;
class WorkProbe;
struct Session;

// The long work on a company's invoice log: a retrieval from BaseLinker and
// an import into the ERP of many invoices. Journal lines (kept in the
// company's journal file too), progress and the invoices changed come out
// as signals.
//
// A window's work goes on in a thread of the engine's own, over a
// connection of its own made from the settings of the one the window
// gives, so that the window stays free; the signals are queued to the
// window, and finished() ends each job. One job at a time.
//
// A run without a window does the very same work on its own thread, over
// its own connection (the one its login used), and gets the outcome back;
// the signals come on that thread as the work goes.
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
    // Stops the job in progress, and waits for it.
    ~WorkEngine() override;

    const BaseLinkerOptions &options() const { return m_options; }

    // A window's work, for the session's company and operator as they are
    // now. Each returns at once with the number of the job it started,
    // which its finished() names; 0, starting nothing, while a job goes on.
    quint64 startRetrieval(const PgConnection &company, const Session &session);
    // Imports the invoices in the order given.
    quint64 startImport(const PgConnection &company, const Session &session, const QList<qint64> &ids);
    // Writes back to the shop what is due (and retries what failed).
    quint64 startWriteBack(const PgConnection &company, const Session &session);
    // From any thread; returns at once. The window's job in progress stops,
    // the server's cancel of a statement going out on another thread.
    void stop();

    // A run without a window, on the caller's thread and connection: the
    // retrieval, and the import of the invoices the list shows from the
    // date on, with no filter. stop is the run's.
    WorkOutcome retrieve(PgConnection &company, const Session &session, const StopToken &stop);
    WorkOutcome importListed(PgConnection &company, const Session &session, const QDate &from, const StopToken &stop);
    // What is due to the shop, written back (the import writes back its own).
    WorkOutcome writeBack(PgConnection &company, const Session &session, const StopToken &stop);

    // Journal blocks of a run nobody watches say so in their heading.
    void setUnattended(bool unattended) { m_unattended = unattended; }
    // What tests and the benchmarks watch of the work; set before any work.
    void setProbe(WorkProbe *probe);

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
    struct Job;
    Job makeJob(WorkOutcome::Kind kind, const Session &session);
    quint64 start(const PgConnection &company, Job job);
    WorkOutcome run(Job &job);
    void retrieve(Job &job, WorkOutcome &outcome);
    void importInvoices(Job &job, QList<qint64> ids, WorkOutcome &outcome);
    void writeBack(Job &job, WorkOutcome &outcome);
    void journal(Job &job, const QString &line);
    void leaveJournalFile(Job &job);

    BaseLinkerOptions m_options;
    const RetrievalPolicy m_policy;
    WorkProbe *m_probe = nullptr;
    std::unique_ptr<ProbeOnOwnerThread> m_ownerProbe;   // m_probe, reached from the engine's thread
    std::atomic_bool m_running{false};
    std::mutex m_stopMutex;
    StopToken m_windowStop;   // the window's job in progress's
    bool m_unattended = false;
    JobThread m_thread;       // last: ends, its job waited for, before the rest goes
};
