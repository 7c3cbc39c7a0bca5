#include "core/invoices/WorkEngine.h"

#include "core/common/AppError.h"
#include "core/db/PgConnection.h"
#include "core/db/StatementCanceller.h"
#include "core/invoices/ErpImport.h"
#include "core/invoices/InvoiceLog.h"
#include "core/invoices/JournalFile.h"
#include "core/invoices/ListTextMaker.h"
#include "core/invoices/RetrievalObserver.h"
#include "core/invoices/RetrievalRun.h"
#include "core/invoices/WorkRunner.h"
#include "core/login/Session.h"

#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QLocale>
#include <QMetaObject>

// What a piece of work needs, made on the starting thread and used, then
// dropped, on the engine's.
struct WorkEngine::Job
{
    WorkOutcome::Kind kind = WorkOutcome::Kind::Retrieval;
    quint64 number = 0;
    std::unique_ptr<PgConnection> company;
    std::shared_ptr<StatementCanceller> canceller;   // company's
    QString companyName;
    QString user;
    QList<qint64> ids;     // an import's invoices, in order
    QDate listedFrom;      // or the list's from this date, when ids is empty
    std::unique_ptr<JournalFile> journalFile;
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
    bool stopRequested() const override { return m_engine.m_stop; }
    void waiting(const CallWait &wait) override { emit m_engine.callWaiting(wait); }

private:
    WorkEngine &m_engine;
    Job &m_job;
};

WorkEngine::WorkEngine(BaseLinkerOptions options, RetrievalPolicy policy, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_policy(policy)
{
    qRegisterMetaType<WorkOutcome>();
    qRegisterMetaType<CallWait>();
    m_thread.setObjectName(QStringLiteral("Nolvex work"));
    m_worker = std::make_unique<WorkRunner>(*this);
    m_worker->moveToThread(&m_thread);
}

WorkEngine::~WorkEngine()
{
    stop();
    m_thread.quit();
    m_thread.wait();
    // The thread has ended: its object goes with the engine.
}

std::unique_ptr<WorkEngine::Job> WorkEngine::makeJob(WorkOutcome::Kind kind, const PgConnection &company, const Session &session)
{
    auto job = std::make_unique<Job>();
    job->kind = kind;
    job->number = ++m_jobs;
    job->company = company.copyAs(PgConnection::uniqueName(QStringLiteral("work")));
    job->canceller = job->company->canceller();
    job->companyName = session.companyName;
    job->user = session.user;
    job->unattended = m_unattended;
    return job;
}

quint64 WorkEngine::startRetrieval(const PgConnection &company, const Session &session)
{
    return start(makeJob(WorkOutcome::Kind::Retrieval, company, session));
}

quint64 WorkEngine::startImport(const PgConnection &company, const Session &session, const QList<qint64> &ids)
{
    auto job = makeJob(WorkOutcome::Kind::Import, company, session);
    job->ids = ids;
    return start(std::move(job));
}

quint64 WorkEngine::startImportListed(const PgConnection &company, const Session &session, const QDate &from)
{
    auto job = makeJob(WorkOutcome::Kind::Import, company, session);
    job->listedFrom = from;
    return start(std::move(job));
}

quint64 WorkEngine::start(std::unique_ptr<Job> job)
{
    if (m_running.exchange(true))
        return 0;
    m_stop = false;
    {
        const std::lock_guard lock(m_cancellerMutex);
        m_canceller = job->canceller;
    }
    if (!m_thread.isRunning())
        m_thread.start();
    const quint64 number = job->number;
    {
        const std::lock_guard lock(m_queueMutex);
        m_queued = std::move(job);
    }
    QMetaObject::invokeMethod(m_worker.get(), "runJob", m_startReturnsAfterEnd ? Qt::BlockingQueuedConnection : Qt::QueuedConnection,
                              Q_ARG(quint64, number));
    return number;
}

void WorkEngine::stop()
{
    m_stop = true;
    std::shared_ptr<StatementCanceller> canceller;
    {
        const std::lock_guard lock(m_cancellerMutex);
        canceller = m_canceller;
    }
    if (canceller)
        canceller->cancel();
}

// The file keeps what the window shows; one that fails is said once, after
// the line it could not keep, and left.
void WorkEngine::journal(Job &job, const QString &line)
{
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

// On the engine's thread: the job handed over for this number. One job at
// a time, so the one waiting is this one.
void WorkEngine::runQueued(quint64 number)
{
    std::shared_ptr<Job> job;
    {
        const std::lock_guard lock(m_queueMutex);
        job = std::move(m_queued);
    }
    if (job && job->number == number)
        run(*job);
}

void WorkEngine::run(Job &job)
{
    WorkOutcome outcome;
    outcome.kind = job.kind;
    outcome.job = job.number;
    if (!job.companyName.isEmpty()) {
        job.journalFile = std::make_unique<JournalFile>(JournalFile::pathFor(job.companyName));
        QString title = job.kind == WorkOutcome::Kind::Retrieval ? QStringLiteral("Preluare facturi din BaseLinker")
                                                                 : QStringLiteral("Import in TRESK");
        if (job.unattended)
            title += QStringLiteral(" (rulare automata)");
        const bool isNew = !QFileInfo::exists(job.journalFile->path());
        if (!job.journalFile->beginBlock(title))
            leaveJournalFile(job);
        else if (isNew)
            journal(job, QStringLiteral("Jurnalul firmei se pastreaza in fisierul %1")
                             .arg(QDir::toNativeSeparators(job.journalFile->path())));
    }
    try {
        if (job.kind == WorkOutcome::Kind::Retrieval)
            retrieve(job, outcome);
        else
            importInvoices(job, job.ids, outcome);
    } catch (const RunStopped &) {
        outcome.stopped = true;
    } catch (...) {
        outcome.error = std::current_exception();
        // The journal and its file keep what ended the work, as the box says it.
        journal(job, QStringLiteral("Eroare: ") + outcome.errorText());
    }
    {
        const std::lock_guard lock(m_cancellerMutex);
        m_canceller.reset();
    }
    // The connection closes here, on the thread that used it; the session's
    // run lock goes with it.
    job.company.reset();
    job.journalFile.reset();
    emit progressed(QString(), 0, 0, 0);
    m_running = false;
    emit finished(outcome);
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
    ErpImport importer(log, job.user);
    if (m_importMidwayHook)
        importer.setBetweenStatements([this](qint64 id) {
            QMetaObject::invokeMethod(this, [this, id] { m_importMidwayHook(id); }, Qt::BlockingQueuedConnection);
        });
    const auto journalCounts = [&] {
        if (!changed.isEmpty())
            report();
        journal(job, QStringLiteral("Import in TRESK: %1 importate, %2 refuzate, %3 aveau deja document, in %4 s ( %5 )")
                         .arg(outcome.import.imported).arg(outcome.import.refused).arg(outcome.import.skipped)
                         .arg(QLocale().toString(took.elapsed() / 1000.0, 'f', 1), RetrievalRun::journalTime()));
    };
    try {
        importer.importEach(ids, [&](qint64 id, Rows &rows) {
        ++done;
        changed << id;
        texts.newResult();
        while (rows.next())
            texts.take(rows, changedRows);
        if (m_importStepHook) {
            report();
            QMetaObject::invokeMethod(this, [this, id] { m_importStepHook(id); }, Qt::BlockingQueuedConnection);
        } else if (sinceReport.elapsed() >= reportEveryMs || done == ids.size()) {
            report();
        }
        return !m_stop;
        }, outcome.import);
    } catch (...) {
        // What the batch did before the error is said all the same.
        journalCounts();
        throw;
    }
    outcome.stopped = outcome.import.stopped;
    if (outcome.stopped)
        journal(job, QStringLiteral("Import oprit de operator ( ") + RetrievalRun::journalTime() + QStringLiteral(" )"));
    journalCounts();
}
