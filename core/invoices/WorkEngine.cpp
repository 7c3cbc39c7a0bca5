#include "core/invoices/WorkEngine.h"

#include "core/common/AppError.h"
#include "core/common/DatabaseUnavailable.h"
#include "core/common/RunStopped.h"
#include "core/common/WorkProbe.h"
#include "core/db/PgConnection.h"
#include "core/invoices/AttentionLog.h"
#include "core/invoices/ErpImport.h"
#include "core/invoices/InvoiceLog.h"
#include "core/invoices/JournalFile.h"
#include "core/invoices/ListTextMaker.h"
#include "core/invoices/RetrievalObserver.h"
#include "core/invoices/RetrievalRun.h"
#include "core/invoices/ShopCalls.h"
#include "core/invoices/WriteBackLog.h"
#include "core/login/Session.h"

#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QLocale>
#include <QMetaObject>

#include <algorithm>

// A job as it runs: its connection, its number, its journal file, and what
// it reads once for all its parts.
struct WorkEngine::Running
{
    Running(WorkJob &job, quint64 number) : job(job), number(number) {}
    WorkJob &job;
    quint64 number = 0;
    PgConnection *company = nullptr;
    std::unique_ptr<JournalFile> journalFile;
    QString blockTitle;      // the file's block, begun with the job's first line
    bool blockBegun = false;
    // The write-back's settings, read once a job: by an import before its
    // first invoice, else by the write-back itself.
    std::optional<std::optional<WriteBackSettings>> writeBackSettings;
    // The job's way to the shop, made once for its retrieval or write-back.
    std::unique_ptr<ShopCalls> shop;
};

// Hands a retrieval's journal lines and progress on as signals.
class WorkEngine::Observer : public RetrievalObserver
{
public:
    Observer(WorkEngine &engine, Running &running) : m_engine(engine), m_running(running) {}
    void journal(const QString &line) override { m_engine.journal(m_running, line); }
    void progress(const QString &phase, int done, int total, int callsLeft) override
    {
        emit m_engine.progressed(phase, done, total, callsLeft);
    }
    StopToken stopToken() const override { return m_running.job.stop; }
    void waiting(const CallWait &wait) override { emit m_engine.callWaiting(wait); }

private:
    WorkEngine &m_engine;
    Running &m_running;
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

WorkEngine::WorkEngine(BaseLinkerOptions options, RetrievalPolicy policy, WorkProbe *probe, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_policy(policy), m_probe(probe),
      m_ownerProbe(probe ? std::make_unique<ProbeOnOwnerThread>(*this, *probe) : nullptr), m_thread(QStringLiteral("Nolvex work"))
{
    qRegisterMetaType<WorkOutcome>();
    qRegisterMetaType<CallWait>();
    m_options.probe = m_ownerProbe.get();
}

WorkEngine::~WorkEngine()
{
    StopToken stop;
    {
        const std::lock_guard lock(m_postedMutex);
        stop = m_postedStop;
    }
    stop.stop();
    // The thread, the engine's last member, ends first, its job waited for.
}

WorkOutcome WorkEngine::run(WorkJob job)
{
    const WorkOutcome outcome = run(job, ++m_jobs);
    emit finished(outcome);
    return outcome;
}

quint64 WorkEngine::post(WorkJob job)
{
    if (m_posted.exchange(true))
        return 0;
    {
        const std::lock_guard lock(m_postedMutex);
        m_postedStop = job.stop;
    }
    const quint64 number = ++m_jobs;
    m_thread.post([this, job = std::move(job), number](quint64) mutable {
        const WorkOutcome outcome = run(job, number);
        // Free before the poster hears of the end: it may post the next at once.
        m_posted = false;
        emit finished(outcome);
    });
    return number;
}

// The job's connection: the caller's, or one made, used and closed on this
// thread; the session's run lock, if any was left, goes with it.
WorkOutcome WorkEngine::run(WorkJob &job, quint64 number)
{
    Running running(job, number);
    std::unique_ptr<PgConnection> own;
    if (!job.connection)
        own = std::make_unique<PgConnection>(PgConnection::uniqueName(QStringLiteral("work")), job.session.companyDatabase,
                                             m_ownerProbe.get());
    running.company = job.connection ? job.connection : own.get();
    return work(running);
}

// The file keeps what the window shows; one that fails is said once, after
// the line it could not keep, and left. A job that says nothing (a
// write-back with nothing due, or off) leaves no block in the file.
void WorkEngine::journal(Running &running, const QString &line)
{
    if (running.journalFile && !running.blockBegun) {
        running.blockBegun = true;
        const bool isNew = !QFileInfo::exists(running.journalFile->path());
        if (!running.journalFile->beginBlock(running.blockTitle))
            leaveJournalFile(running);
        else if (isNew)
            journal(running, QStringLiteral("Jurnalul firmei se pastreaza in fisierul ") + QDir::toNativeSeparators(running.journalFile->path()));
    }
    const bool kept = !running.journalFile || running.journalFile->append(line);
    emit journalLine(line);
    if (!kept)
        leaveJournalFile(running);
}

void WorkEngine::leaveJournalFile(Running &running)
{
    const QString why = running.journalFile->lastError();
    const QString path = QDir::toNativeSeparators(running.journalFile->path());
    running.journalFile.reset();
    journal(running, QStringLiteral("Jurnalul nu se poate pastra in fisierul %1: %2").arg(path, why));
}

WorkOutcome WorkEngine::work(Running &running)
{
    WorkJob &job = running.job;
    WorkOutcome outcome;
    outcome.kind = job.kind;
    outcome.job = running.number;
    const Session &session = job.session;
    if (!session.companyName.isEmpty()) {
        running.journalFile = std::make_unique<JournalFile>(JournalFile::pathFor(session.companyName, session.server, session.database));
        QString title = job.kind == WorkOutcome::Kind::Retrieval ? QStringLiteral("Preluare facturi din BaseLinker")
                        : job.kind == WorkOutcome::Kind::Import  ? QStringLiteral("Import in TRESK")
                                                                 : QStringLiteral("Scriere in BaseLinker");
        if (job.unattended)
            title += QStringLiteral(" (rulare automata)");
        running.blockTitle = title;
    }
    // The stop reaches a statement the server runs through its cancel.
    const PgConnection::Serving serving = running.company->serve(job.stop);
    Observer observer(*this, running);
    running.shop = std::make_unique<ShopCalls>(*running.company, m_options, m_policy, observer);
    const auto noShop = qScopeGuard([&running] { running.shop.reset(); });
    try {
        if (job.kind == WorkOutcome::Kind::Retrieval)
            retrieve(running, outcome);
        else if (job.kind == WorkOutcome::Kind::Import)
            importInvoices(running, outcome);
        else if (job.kind == WorkOutcome::Kind::GiveUpWriteBack)
            giveUpWriteBack(running, outcome);
        else
            writeBack(running, outcome);
    } catch (const RunStopped &) {
        outcome.stopped = true;
    } catch (...) {
        outcome.error = std::current_exception();
        // The journal and its file keep what ended the work, as the box says it.
        journal(running, QStringLiteral("Eroare: ") + outcome.errorText());
    }
    running.journalFile.reset();
    emit progressed(QString(), 0, 0, 0);
    return outcome;
}

void WorkEngine::retrieve(Running &running, WorkOutcome &outcome)
{
    InvoiceLog log(*running.company);
    AttentionLog attention(*running.company);
    Observer observer(*this, running);
    RetrievalRun run(log, attention, *running.shop, m_policy, observer);
    const auto counts = qScopeGuard([&] {
        outcome.newInvoices = run.newInvoices();
        outcome.ordersSaved = run.ordersSaved();
    });
    const RetrievalRun::Outcome ran = run.run();
    outcome.stopped = ran.stopped;
    outcome.complete = ran.complete;
}

void WorkEngine::importInvoices(Running &running, WorkOutcome &outcome)
{
    const WorkJob &job = running.job;
    InvoiceLog log(*running.company);
    // Settings of the write-back that no invoice's record could use end
    // the import before its first invoice: the ERP refuses nothing for them.
    running.writeBackSettings = WriteBackLog(*running.company).settings();
    QList<qint64> ids = job.ids;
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
    ErpImport importer(log, job.session.user, watch);
    const auto journalCounts = [&] {
        if (!changed.isEmpty())
            report();
        journal(running, QStringLiteral("Import in TRESK: %1 importate, %2 refuzate, %3 aveau deja document, in %4 s ( %5 )")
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
        journal(running, (job.stop.why().isEmpty() ? QStringLiteral("Import oprit de operator") : QStringLiteral("Import oprit: ") + job.stop.why())
                         + QStringLiteral(" ( ") + RetrievalRun::journalTime() + QStringLiteral(" )"));
    journalCounts();
    // Only after the import's loop, each invoice's outcome committed: the
    // loop never waits for the shop.
    if (!outcome.stopped)
        writeBack(running, outcome);
}

// The write-back's failures are its own: recorded, counted and said, they
// leave the import's outcome as it was.
void WorkEngine::writeBack(Running &running, WorkOutcome &outcome)
{
    const WorkJob &job = running.job;
    Observer observer(*this, running);
    WriteBackRun run(*running.company, *running.shop, observer);
    try {
        if (!running.writeBackSettings)
            running.writeBackSettings = WriteBackLog(*running.company).settings();
        outcome.writeBack = run.run(*running.writeBackSettings);
    } catch (const RunStopped &) {
        outcome.writeBack = run.summary();
        outcome.writeBack.stopped = true;
    } catch (const AppError &e) {
        // What was written before the error is counted all the same.
        outcome.writeBack = run.summary();
        outcome.writeBackError = e.message();
        outcome.writeBackDatabaseLost = dynamic_cast<const DatabaseUnavailable *>(&e) != nullptr;
        journal(running, QStringLiteral("Eroare la scrierea in BaseLinker: ") + e.message());
    }
    if (outcome.kind == WorkOutcome::Kind::WriteBack)
        outcome.stopped = outcome.writeBack.stopped;
    // The rows say what became of their write-back.
    if (!job.stop.isStopped())
        emitWriteBackStates(running, run.changed());
}

void WorkEngine::emitWriteBackStates(Running &running, QList<qint64> changed)
{
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    try {
        for (qsizetype from = 0; from < changed.size(); from += 1000) {
            const QList<qint64> slice = changed.mid(from, 1000);
            ListedRows rows;
            ListTextMaker texts;
            Rows states = WriteBackLog(*running.company).states(slice);
            while (states.next())
                texts.take(states, rows);
            emit invoicesImported(slice, rows);
        }
    } catch (const AppError &) {
        // The rows are read again with the list.
    }
}

// One statement: the invoices given up (or taken up again) are those whose
// write-back was not done and not already so.
void WorkEngine::giveUpWriteBack(Running &running, WorkOutcome &outcome)
{
    const WorkJob &job = running.job;
    WriteBackLog log(*running.company);
    // The tables as the give-up needs them, their later columns added.
    if (!log.prepareTables())
        throw AppError(QStringLiteral("Scrierea in BaseLinker nu este pornita pentru firma: nu are la ce renunta."));
    QStringList named;
    for (const qint64 id : job.ids)
        named << QString::number(id);
    outcome.givenUp = job.takeUpAgain ? log.takeUpAgain(job.ids) : log.giveUp(job.ids, job.session.user);
    journal(running, (job.takeUpAgain ? QStringLiteral("Scrierea in BaseLinker este reluata de ")
                                      : QStringLiteral("Scrierea in BaseLinker este abandonata de "))
                         + job.session.user + QStringLiteral(" pentru ") + QString::number(outcome.givenUp)
                         + QStringLiteral(" facturi (id_doc ") + named.join(QStringLiteral(", ")) + QStringLiteral(")")
                         + (job.takeUpAgain ? QStringLiteral(": le scrie urmatoarea scriere.") : QStringLiteral(": nicio rulare nu le mai scrie.")));
    emitWriteBackStates(running, job.ids);
}
