#include "core/UnattendedRun.h"

#include "core/AppContext.h"
#include "core/common/AppError.h"
#include "core/invoices/InvoiceLog.h"
#include "core/invoices/JournalFile.h"
#include "core/invoices/RetrievalBusy.h"
#include "core/invoices/RetrievalRun.h"
#include "core/invoices/WorkEngine.h"
#include "core/login/LoginService.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTextStream>

const QString UnattendedRun::endLinePrefix = QStringLiteral("Rulare automata terminata");

UnattendedRun::UnattendedRun(AppContext &context, QTextStream &out, QString applicationTitle)
    : m_context(context), m_out(out), m_applicationTitle(std::move(applicationTitle))
{
    if (m_applicationTitle.isEmpty())
        m_applicationTitle = LoginService::applicationTitle(QCoreApplication::applicationFilePath());
    m_context.engine().setUnattended(true);
    connect(&m_context.engine(), &WorkEngine::journalLine, this, &UnattendedRun::say);
}

void UnattendedRun::say(const QString &line)
{
    m_out << line << '\n';
    m_out.flush();
}

void UnattendedRun::stop() { m_context.engine().stop(); }

// Connected before the job starts, so that a job ending at once (the
// database down, a refused password) is heard; the outcome of any other
// job is not this one's.
WorkOutcome UnattendedRun::runJob(const std::function<quint64()> &start)
{
    WorkOutcome outcome;
    bool ended = false;
    quint64 job = 0;
    QEventLoop loop;
    const QMetaObject::Connection heard = connect(&m_context.engine(), &WorkEngine::finished, &loop, [&](const WorkOutcome &o) {
        if (job == 0 || o.job != job)
            return;
        outcome = o;
        ended = true;
        loop.quit();
    });
    job = start();
    if (job == 0) {
        disconnect(heard);
        outcome.error = std::make_exception_ptr(AppError(QStringLiteral("O alta lucrare ruleaza deja in acest program.")));
        return outcome;
    }
    // A finished() emitted before start() returned is still on its way in
    // this thread's queue, and reaches the connection above.
    if (!ended)
        loop.exec();
    disconnect(heard);
    return outcome;
}

static bool isBusy(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const RetrievalBusy &) {
        return true;
    } catch (...) {
        return false;
    }
}

// The last line, in the output and in the journal file after the run's own
// lines (in a block of its own when the run wrote none).
int UnattendedRun::finish(const QString &company, int code, const QString &how)
{
    const QString line = QStringLiteral("%1 ( %2 ): %3; cod de iesire %4")
                             .arg(endLinePrefix, RetrievalRun::journalTime(), how).arg(code);
    m_how = how;
    say(line);
    if (!company.isEmpty()) {
        JournalFile file(JournalFile::pathFor(company));
        const bool written = (m_begun ? true : file.beginBlock(QStringLiteral("Rulare automata"))) && file.append(line);
        if (!written)
            say(QStringLiteral("Jurnalul nu se poate pastra in fisierul %1: %2").arg(QDir::toNativeSeparators(file.path()), file.lastError()));
    }
    return code;
}

int UnattendedRun::refuse(const QString &company, const QString &why)
{
    return finish(company, LoginRefused, why);
}

int UnattendedRun::stopBeforeBeginning(const QString &company)
{
    return finish(company, EndedEarly, QStringLiteral("oprita inainte de a incepe"));
}

int UnattendedRun::run(const QString &company, const QString &user, const QString &password, bool import,
                       const std::optional<CompanyAddress> &address)
{
    m_counts = {};
    m_begun = false;
    try {
        LoginService login(m_context.databases(), m_context.session());
        if (address)
            login.logIn(*address, company, user, password, m_applicationTitle);
        else
            login.logIn(company, user, password, m_applicationTitle);
    } catch (const AppError &e) {
        return finish(company, LoginRefused, QStringLiteral("autentificare refuzata: ") + e.message());
    }
    // The engine works on a connection of its own: the login's is not kept
    // open beside it for the whole run.
    m_context.databases().company.close();
    const Session &session = m_context.session();
    WorkEngine &engine = m_context.engine();
    m_begun = true;   // the engine's jobs write their blocks

    // The engine's journal says what ended a job, in the output and the file.
    const WorkOutcome retrieval = runJob([&] { return engine.startRetrieval(m_context.databases().company, session); });
    m_counts.newInvoices = retrieval.newInvoices;
    m_counts.orders = retrieval.ordersSaved;
    if (retrieval.error && isBusy(retrieval.error))
        return finish(company, AlreadyRunning, QStringLiteral("o alta preluare ruleaza pentru firma; nu s-a facut nimic"));
    if (retrieval.error)
        return finish(company, EndedEarly, QStringLiteral("preluarea s-a oprit cu eroare, importul nu s-a facut"));
    if (retrieval.stopped)
        return finish(company, EndedEarly, QStringLiteral("preluarea a fost oprita, importul nu s-a facut"));
    QString how = retrieval.complete ? QStringLiteral("preluare completa")
                                     : QStringLiteral("preluare incompleta (vezi jurnalul)");
    int code = retrieval.complete ? Done : EndedEarly;
    if (!import)
        return finish(company, code, how);

    const WorkOutcome imported = runJob([&] {
        return engine.startImportListed(m_context.databases().company, session,
                                        QDate::currentDate().addDays(-InvoiceLog::defaultListDays));
    });
    m_counts.imported = imported.import.imported;
    m_counts.refused = imported.import.refused;
    if (imported.error)
        return finish(company, EndedEarly, how + QStringLiteral(", importul s-a oprit cu eroare dupa %1 importate, %2 refuzate de TRESK")
                                                     .arg(imported.import.imported).arg(imported.import.refused));
    if (imported.stopped)
        return finish(company, EndedEarly, how + QStringLiteral(", importul a fost oprit"));
    how += QStringLiteral(", import: %1 importate, %2 refuzate de TRESK").arg(imported.import.imported).arg(imported.import.refused);
    if (code == Done && imported.import.refused > 0)
        code = RefusedByErp;
    return finish(company, code, how);
}
