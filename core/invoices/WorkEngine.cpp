#include "core/invoices/WorkEngine.h"

#include "core/common/AppError.h"
#include "core/common/DatabaseUnavailable.h"
#include "core/common/RunStopped.h"
#include "core/common/WorkProbe.h"
#include "core/db/PgConnection.h"
#include "core/db/StatementCanceller.h"
#include "core/invoices/ErpImport.h"
#include "core/invoices/InvoiceLog.h"
#include "core/invoices/JournalFile.h"
#include "core/invoices/ListTextMaker.h"
#include "core/invoices/RetrievalObserver.h"
#include "core/invoices/RetrievalRun.h"
#include "core/invoices/WriteBackLog.h"
#include "core/login/Session.h"

#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QLocale>
#include <QMetaObject>

#include <algorithm>

// What a piece of work needs: its connection (its own, or the caller's),
// its stop, whose company and operator.
struct WorkEngine::Job
{
    WorkOutcome::Kind kind = WorkOutcome::Kind::Retrieval;
    quint64 number = 0;
    PgConnection *company = nullptr;
    StopToken stop;
    QString companyName;
    QString server;     // the company's database, which its journal file is named by
    QString database;
    QString user;
    QList<qint64> ids;     // an import's invoices, in order
    QDate listedFrom;      // or the list's from this date, when ids is empty
    std::unique_ptr<JournalFile> journalFile;
    // The write-back's settings, read once a job: by an import before its
    // first invoice, else by the write-back itself.
    std::optional<std::optional<WriteBackSettings>> writeBackSettings;
    QString blockTitle;      // the file's block, begun with the job's first line
    bool blockBegun = false;
    bool unattended = false;
};

// Hands a retrieval's journal lines and progress on as signals.
class WorkEngine::Observer : public RetrievalObserver
{
public:
    Observer(WorkEngine &engine, Job &job) : m_engine(engine), m_job(job) {}
    void journal(const QString &line) override { m_engine.journal(m_job, line); }
    void progress(const QString &phase, int done, int total, int callsLeft) override
    {
        emit m_engine.progressed(phase, done, total, callsLeft);
    }
    StopToken stopToken() const override { return m_job.stop; }
    void waiting(const CallWait &wait) override { emit m_engine.callWaiting(wait); }

private:
    WorkEngine &m_engine;
    Job &m_job;
};

// The probe's import steps on the thread that made the engine, the work
// waiting meanwhile, whichever thread the work is on; its timings as they come.
class WorkEngine::ProbeOnOwnerThread : public WorkProbe
{
public:
    ProbeOnOwnerThread(WorkEngine &engine, WorkProbe &probe) : m_engine(engine), m_probe(probe) {}
    void importStep(qint64 idDoc) override { onOwner([&] { m_probe.importStep(idDoc); }); }
    void importMidway(qint64 idDoc) override { onOwner([&] { m_probe.importMidway(idDoc); }); }
    void serverWaited(qint64 ns) override { m_probe.serverWaited(ns); }

private:
    template <class Call> void onOwner(Call call)
    {
        if (QThread::currentThread() == m_engine.thread())
            call();
        else
            QMetaObject::invokeMethod(&m_engine, call, Qt::BlockingQueuedConnection);
    }
    WorkEngine &m_engine;
    WorkProbe &m_probe;
};

WorkEngine::WorkEngine(BaseLinkerOptions options, RetrievalPolicy policy, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_policy(policy), m_thread(QStringLiteral("Nolvex work"))
{
    qRegisterMetaType<WorkOutcome>();
    qRegisterMetaType<CallWait>();
}

WorkEngine::~WorkEngine()
{
    stop();
    // The thread, the engine's last member, ends first, its job waited for.
}

void WorkEngine::setProbe(WorkProbe *probe)
{
    m_probe = probe;
    m_ownerProbe = probe ? std::make_unique<ProbeOnOwnerThread>(*this, *probe) : nullptr;
    m_options.probe = m_ownerProbe.get();
}

WorkEngine::Job WorkEngine::makeJob(WorkOutcome::Kind kind, const Session &session)
{
    Job job;
    job.kind = kind;
    job.companyName = session.companyName;
    job.server = session.server;
    job.database = session.database;
    job.user = session.user;
    job.unattended = m_unattended;
    return job;
}

quint64 WorkEngine::startRetrieval(const PgConnection &company, const Session &session)
{
    return start(company, makeJob(WorkOutcome::Kind::Retrieval, session));
}

quint64 WorkEngine::startImport(const PgConnection &company, const Session &session, const QList<qint64> &ids)
{
    Job job = makeJob(WorkOutcome::Kind::Import, session);
    job.ids = ids;
    return start(company, std::move(job));
}

quint64 WorkEngine::startWriteBack(const PgConnection &company, const Session &session)
{
    return start(company, makeJob(WorkOutcome::Kind::WriteBack, session));
}

// The job's own stop, which a stop asked before the job's end reaches
// whenever it comes; its connection is made, used and closed on the
// engine's thread.
quint64 WorkEngine::start(const PgConnection &company, Job job)
{
    if (m_running.exchange(true))
        return 0;
    {
        const std::lock_guard lock(m_stopMutex);
        m_windowStop = job.stop;
    }
    auto shared = std::make_shared<Job>(std::move(job));
    return m_thread.post([this, shared, settings = company.settings()](quint64 number) {
        shared->number = number;
        WorkOutcome outcome;
        {
            PgConnection connection(PgConnection::uniqueName(QStringLiteral("work")), settings, m_ownerProbe.get());
            shared->company = &connection;
            outcome = run(*shared);
            shared->company = nullptr;
            // The connection closes here, on the thread that used it; the
            // session's run lock, if any was left, goes with it.
        }
        m_running = false;
        emit finished(outcome);
    });
}

WorkOutcome WorkEngine::retrieve(PgConnection &company, const Session &session, const StopToken &stop)
{
    Job job = makeJob(WorkOutcome::Kind::Retrieval, session);
    job.company = &company;
    job.stop = stop;
    return run(job);
}

WorkOutcome WorkEngine::importListed(PgConnection &company, const Session &session, const QDate &from, const StopToken &stop)
{
    Job job = makeJob(WorkOutcome::Kind::Import, session);
    job.company = &company;
    job.stop = stop;
    job.listedFrom = from;
    return run(job);
}

WorkOutcome WorkEngine::writeBack(PgConnection &company, const Session &session, const StopToken &stop)
{
    Job job = makeJob(WorkOutcome::Kind::WriteBack, session);
    job.company = &company;
    job.stop = stop;
    return run(job);
}

void WorkEngine::stop()
{
    StopToken stop;
    {
        const std::lock_guard lock(m_stopMutex);
        stop = m_windowStop;
    }
    stop.stop();
}

// The file keeps what the window shows; one that fails is said once, after
// the line it could not keep, and left. A job that says nothing (a
// write-back with nothing due, or off) leaves no block in the file.
void WorkEngine::journal(Job &job, const QString &line)
{
    if (job.journalFile && !job.blockBegun) {
        job.blockBegun = true;
        const bool isNew = !QFileInfo::exists(job.journalFile->path());
        if (!job.journalFile->beginBlock(job.blockTitle))
            leaveJournalFile(job);
        else if (isNew)
            journal(job, QStringLiteral("Jurnalul firmei se pastreaza in fisierul ") + QDir::toNativeSeparators(job.journalFile->path()));
    }
    const bool kept = !job.journalFile || job.journalFile->append(line);
    emit journalLine(line);
    if (!kept)
        leaveJournalFile(job);
}

void WorkEngine::leaveJournalFile(Job &job)
{
    const QString why = job.journalFile->lastError();
    const QString path = QDir::toNativeSeparators(job.journalFile->path());
    job.journalFile.reset();
    journal(job, QStringLiteral("Jurnalul nu se poate pastra in fisierul %1: %2").arg(path, why));
}

WorkOutcome WorkEngine::run(Job &job)
{
    WorkOutcome outcome;
    outcome.kind = job.kind;
    outcome.job = job.number;
    if (!job.companyName.isEmpty()) {
        job.journalFile = std::make_unique<JournalFile>(JournalFile::pathFor(job.companyName, job.server, job.database));
        QString title = job.kind == WorkOutcome::Kind::Retrieval ? QStringLiteral("Preluare facturi din BaseLinker")
                        : job.kind == WorkOutcome::Kind::Import  ? QStringLiteral("Import in TRESK")
                                                                 : QStringLiteral("Scriere in BaseLinker");
        if (job.unattended)
            title += QStringLiteral(" (rulare automata)");
        job.blockTitle = title;
    }
    // The stop reaches a statement the server runs through its cancel.
    const StopToken::WakeUp cancel = job.stop.onStop([canceller = job.company->canceller()] { canceller->cancel(); });
    try {
        if (job.kind == WorkOutcome::Kind::Retrieval)
            retrieve(job, outcome);
        else if (job.kind == WorkOutcome::Kind::Import)
            importInvoices(job, job.ids, outcome);
        else
            writeBack(job, outcome);
    } catch (const RunStopped &) {
        outcome.stopped = true;
    } catch (...) {
        outcome.error = std::current_exception();
        // The journal and its file keep what ended the work, as the box says it.
        journal(job, QStringLiteral("Eroare: ") + outcome.errorText());
    }
    job.journalFile.reset();
    emit progressed(QString(), 0, 0, 0);
    return outcome;
}

void WorkEngine::retrieve(Job &job, WorkOutcome &outcome)
{
    InvoiceLog log(*job.company);
    Observer observer(*this, job);
    RetrievalRun run(log, m_options, m_policy, observer);
    const auto counts = qScopeGuard([&] {
        outcome.newInvoices = run.newInvoices();
        outcome.ordersSaved = run.ordersSaved();
    });
    const RetrievalRun::Outcome ran = run.run();
    outcome.stopped = ran.stopped;
    outcome.complete = ran.complete;
}

void WorkEngine::importInvoices(Job &job, QList<qint64> ids, WorkOutcome &outcome)
{
    InvoiceLog log(*job.company);
    // Settings of the write-back that no invoice's record could use end
    // the import before its first invoice: the ERP refuses nothing for them.
    job.writeBackSettings = WriteBackLog(*job.company).settings();
    if (ids.isEmpty() && job.listedFrom.isValid())
        ids = log.listedInvoiceIds(job.listedFrom);
    QElapsedTimer sinceReport, took;
    sinceReport.start();
    took.start();
    QList<qint64> changed;
    ListedRows changedRows;
    ListTextMaker texts;
    int done = 0;
    outcome.import = {};
    const auto report = [&] {
        emit invoicesImported(changed, changedRows);
        changed.clear();
        changedRows.clear();
        emit progressed(QStringLiteral("Import"), done, int(ids.size()), 0);
        sinceReport.restart();
    };
    WorkProbe *const watch = m_probe && m_probe->watchesImports() ? m_ownerProbe.get() : nullptr;
    ErpImport importer(log, job.user, watch);
    const auto journalCounts = [&] {
        if (!changed.isEmpty())
            report();
        journal(job, QStringLiteral("Import in TRESK: %1 importate, %2 refuzate, %3 aveau deja document, in %4 s ( %5 )")
                         .arg(QString::number(outcome.import.imported), QString::number(outcome.import.refused),
                              QString::number(outcome.import.skipped), QLocale().toString(took.elapsed() / 1000.0, 'f', 1),
                              RetrievalRun::journalTime()));
    };
    try {
        importer.importEach(ids, [&](qint64 id, Rows &rows) {
        ++done;
        changed << id;
        texts.newResult();
        while (rows.next())
            texts.take(rows, changedRows);
        if (watch) {
            report();
            watch->importStep(id);
        } else if (sinceReport.elapsed() >= reportEveryMs || done == ids.size()) {
            report();
        }
        return !job.stop.isStopped();
        }, outcome.import);
    } catch (...) {
        // What the batch did before the error is said all the same.
        journalCounts();
        throw;
    }
    outcome.stopped = outcome.import.stopped;
    if (outcome.stopped)
        journal(job, (job.stop.why().isEmpty() ? QStringLiteral("Import oprit de operator") : QStringLiteral("Import oprit: ") + job.stop.why())
                         + QStringLiteral(" ( ") + RetrievalRun::journalTime() + QStringLiteral(" )"));
    journalCounts();
    // Only after the import's loop, each invoice's outcome committed: the
    // loop never waits for the shop.
    if (!outcome.stopped)
        writeBack(job, outcome);
}

// The write-back's failures are its own: recorded, counted and said, they
// leave the import's outcome as it was.
void WorkEngine::writeBack(Job &job, WorkOutcome &outcome)
{
    Observer observer(*this, job);
    WriteBackRun run(*job.company, m_options, m_policy, observer);
    try {
        if (!job.writeBackSettings)
            job.writeBackSettings = WriteBackLog(*job.company).settings();
        outcome.writeBack = run.run(*job.writeBackSettings);
    } catch (const RunStopped &) {
        outcome.writeBack = run.summary();
        outcome.writeBack.stopped = true;
    } catch (const AppError &e) {
        // What was written before the error is counted all the same.
        outcome.writeBack = run.summary();
        outcome.writeBackError = e.message();
        outcome.writeBackDatabaseLost = dynamic_cast<const DatabaseUnavailable *>(&e) != nullptr;
        journal(job, QStringLiteral("Eroare la scrierea in BaseLinker: ") + e.message());
    }
    if (outcome.kind == WorkOutcome::Kind::WriteBack)
        outcome.stopped = outcome.writeBack.stopped;
    // The rows say what became of their write-back.
    QList<qint64> changed = run.changed();
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    if (changed.isEmpty() || job.stop.isStopped())
        return;
    try {
        for (qsizetype from = 0; from < changed.size(); from += 1000) {
            const QList<qint64> slice = changed.mid(from, 1000);
            ListedRows rows;
            ListTextMaker texts;
            Rows states = WriteBackLog(*job.company).states(slice);
            while (states.next())
                texts.take(states, rows);
            emit invoicesImported(slice, rows);
        }
    } catch (const AppError &) {
        // The rows are read again with the list.
    }
}
