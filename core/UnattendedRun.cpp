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

WorkOutcome UnattendedRun::waitForEngine()
{
    WorkOutcome outcome;
    QEventLoop loop;
    connect(&m_context.engine(), &WorkEngine::finished, &loop, [&](const WorkOutcome &o) {
        outcome = o;
        loop.quit();
    });
    loop.exec();
    return outcome;
}

static QString messageOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AppError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("eroare necunoscuta");
    }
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
                             .arg(endLinePrefix, RetrievalRun::timeStamp(), how).arg(code);
    say(line);
    if (!company.isEmpty()) {
        JournalFile file(JournalFile::pathFor(company));
        const bool written = (code == LoginRefused ? file.beginBlock(QStringLiteral("Rulare automata")) : true) && file.append(line);
        if (!written)
            say(QStringLiteral("Jurnalul nu se poate pastra in fisierul %1: %2").arg(QDir::toNativeSeparators(file.path()), file.lastError()));
    }
    return code;
}

int UnattendedRun::run(const QString &company, const QString &user, const QString &password, bool import)
{
    try {
        LoginService(m_context.databases(), m_context.session())
            .logIn(company, user, password, m_applicationTitle);
    } catch (const AppError &e) {
        return finish(company, LoginRefused, QStringLiteral("autentificare refuzata: ") + e.message());
    }
    const Session &session = m_context.session();
    WorkEngine &engine = m_context.engine();

    engine.startRetrieval(m_context.databases().company, session);
    const WorkOutcome retrieval = waitForEngine();
    if (retrieval.error && isBusy(retrieval.error)) {
        say(messageOf(retrieval.error));
        return finish(company, AlreadyRunning, QStringLiteral("o alta preluare ruleaza pentru firma; nu s-a facut nimic"));
    }
    if (retrieval.error) {
        say(QStringLiteral("Eroare: ") + messageOf(retrieval.error));
        return finish(company, EndedEarly, QStringLiteral("preluarea s-a oprit cu eroare, importul nu s-a facut"));
    }
    if (retrieval.stopped)
        return finish(company, EndedEarly, QStringLiteral("preluarea a fost oprita, importul nu s-a facut"));
    QString how = retrieval.complete ? QStringLiteral("preluare completa")
                                     : QStringLiteral("preluare incompleta (vezi jurnalul)");
    int code = retrieval.complete ? Done : EndedEarly;
    if (!import)
        return finish(company, code, how);

    engine.startImportListed(m_context.databases().company, session, QDate::currentDate().addDays(-InvoiceLog::defaultListDays));
    const WorkOutcome imported = waitForEngine();
    if (imported.error) {
        say(QStringLiteral("Eroare: ") + messageOf(imported.error));
        return finish(company, EndedEarly, how + QStringLiteral(", importul s-a oprit cu eroare"));
    }
    if (imported.stopped)
        return finish(company, EndedEarly, how + QStringLiteral(", importul a fost oprit"));
    how += QStringLiteral(", import: %1 importate, %2 refuzate de TRESK").arg(imported.import.imported).arg(imported.import.refused);
    if (code == Done && imported.import.refused > 0)
        code = RefusedByErp;
    return finish(company, code, how);
}
