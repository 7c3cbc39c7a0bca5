#include "core/unattended/UnattendedRun.h"

#include "core/unattended/AppContext.h"
#include "core/common/AppError.h"
#include "core/common/DatabaseUnavailable.h"
#include "core/baselinker/BaseLinkerError.h"
#include "core/common/RunStopped.h"
#include "core/invoices/InvoiceLog.h"
#include "core/invoices/JournalFile.h"
#include "core/invoices/RetrievalBusy.h"
#include "core/invoices/RetrievalRun.h"
#include "core/invoices/WorkEngine.h"
#include "core/login/LoginService.h"
#include "core/login/PasswordRefused.h"
#include "core/login/Registry.h"
#include "core/login/Session.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

const QString UnattendedRun::endLinePrefix = JournalFile::unattendedEndPrefix();

UnattendedRun::UnattendedRun(AppContext &context, QTextStream &out, QString applicationTitle, StopToken stop)
    : m_context(context), m_out(out), m_applicationTitle(std::move(applicationTitle)), m_stop(std::move(stop))
{
    if (m_applicationTitle.isEmpty())
        m_applicationTitle = LoginService::applicationTitle(QCoreApplication::applicationFilePath());
    connect(&m_context.engine(), &WorkEngine::journalLine, this, &UnattendedRun::say);
}

void UnattendedRun::say(const QString &line)
{
    m_out << line << '\n';
    m_out.flush();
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

static bool tokenRefused(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const BaseLinkerError &e) {
        return e.errorCode() == QLatin1String("ERROR_BAD_TOKEN");
    } catch (...) {
        return false;
    }
}

QString UnattendedRun::endLine(const QString &how, int code)
{
    return QStringLiteral("%1 ( %2 ): %3; cod de iesire %4").arg(endLinePrefix, RetrievalRun::journalTime(), how, QString::number(code));
}

// The last line, in the output and in the journal file after the run's own
// lines (in a block of its own when the run wrote none).
int UnattendedRun::finish(const QString &company, int code, const QString &how)
{
    const QString line = endLine(how, code);
    m_how = how;
    // The file first: a journal that cannot keep the end line is said
    // before it, and the end line stays the output's last.
    if (!company.isEmpty()) {
        JournalFile file(journalPath(company));
        const bool written = (m_begun ? true : file.beginBlock(QStringLiteral("Rulare automata"))) && file.append(line);
        if (!written)
            say(QStringLiteral("Jurnalul nu se poate pastra in fisierul %1: %2").arg(QDir::toNativeSeparators(file.path()), file.lastError()));
    }
    say(line);
    return code;
}

// The company's journal file, named by its database as the login found it,
// the round gave it, or else the registry says; by its name alone when
// the registry cannot say either.
QString UnattendedRun::journalPath(const QString &company)
{
    const Session &session = m_context.session();
    if (session.companyName == company && !session.database.isEmpty())
        return JournalFile::pathFor(session);
    // Nothing is asked of a server after a stop.
    if (!m_address && !m_stop.isStopped()) {
        try {
            m_address = Registry(m_context.databases().registry).find(company);
        } catch (const AppError &) {
        } catch (const RunStopped &) {
        }
    }
    if (!m_address)
        return JournalFile::pathFor(company);
    return JournalFile::pathFor(company, m_address->host + QLatin1Char(':') + QString::number(m_address->port), m_address->database);
}

std::optional<CompanyAddress> UnattendedRun::findCompany(const QString &company)
{
    try {
        const PgConnection::Serving serving = m_context.databases().registry.serve(m_stop);
        m_address = Registry(m_context.databases().registry).findInAnyCase(company);
        return m_address;
    } catch (const AppError &) {
    } catch (const RunStopped &) {
    }
    return std::nullopt;
}

int UnattendedRun::refuse(const QString &company, int code, const QString &why)
{
    return finish(company, code, why);
}

int UnattendedRun::stopBeforeBeginning(const QString &company)
{
    // Who asked, when it was not the operator: a signal, the round's end.
    const QString why = m_stop.why();
    return finish(company, ExitCode::EndedEarly,
                  QStringLiteral("oprita inainte de a incepe") + (why.isEmpty() ? QString() : QStringLiteral(" (") + why + QLatin1Char(')')));
}

int UnattendedRun::run(const QString &company, const QString &user, const QString &password, bool import,
                       const std::optional<CompanyAddress> &address)
{
    m_counts = {};
    m_begun = false;
    m_address = address;
    try {
        // A stop during the login ends it too: its statement is cancelled.
        const PgConnection::Serving registryServes = m_context.databases().registry.serve(m_stop);
        const PgConnection::Serving companyServes = m_context.databases().company.serve(m_stop);
        LoginService login(m_context.databases(), m_context.session());
        // The registry's row first: the journal file is named by it.
        if (!m_address)
            m_address = login.find(company);
        login.logIn(*m_address, company, user, password, m_applicationTitle);
    } catch (const RunStopped &) {
        return stopBeforeBeginning(company);
    } catch (const DatabaseUnavailable &e) {
        if (m_stop.isStopped())
            return stopBeforeBeginning(company);
        return finish(company, ExitCode::ServerUnreachable, QStringLiteral("autentificarea nu s-a putut face: ") + e.message());
    } catch (const PasswordRefused &e) {
        if (m_stop.isStopped())
            return stopBeforeBeginning(company);
        // The password was changed in the ERP since it was kept.
        return finish(company, ExitCode::LoginRefused,
                      QStringLiteral("autentificare refuzata: ") + e.message()
                          + QStringLiteral("; parola pastrata nu mai este a operatorului: pastrati-o din nou cu Nolvex --save-password "
                                           "--company \"")
                          + company + QStringLiteral("\" --user ") + user);
    } catch (const AppError &e) {
        if (m_stop.isStopped())
            return stopBeforeBeginning(company);
        return finish(company, ExitCode::LoginRefused, QStringLiteral("autentificare refuzata: ") + e.message());
    }
    if (m_stop.isStopped())
        return stopBeforeBeginning(company);
    m_begun = true;   // the engine's jobs write their blocks
    // Whatever escapes the work still ends the run with its end line.
    try {
        return work(company, import);
    } catch (const RunStopped &) {
        return finish(company, ExitCode::EndedEarly, QStringLiteral("oprita"));
    } catch (...) {
        return finish(company, ExitCode::EndedEarly, QStringLiteral("oprita de o eroare: ") + AppError::messageOf(std::current_exception()));
    }
}

// The retrieval, then the import or, without one, what earlier runs could
// not write back; each job of the engine catches what ends it.
int UnattendedRun::work(const QString &company, bool import)
{
    // The work goes on over the login's own session.
    PgConnection &connection = m_context.databases().company;
    const Session &session = m_context.session();
    WorkEngine &engine = m_context.engine();

    // Each job over the login's session, with the run's stop, nobody watching.
    const auto unattended = [&](WorkJob job) {
        job.connection = &connection;
        job.stop = m_stop;
        job.unattended = true;
        return job;
    };
    // The engine's journal says what ended a job, in the output and the file.
    const WorkOutcome retrieval = engine.run(unattended(WorkJob::retrieval(session)));
    m_counts.newInvoices = retrieval.newInvoices;
    m_counts.orders = retrieval.ordersSaved;
    if (retrieval.error && isBusy(retrieval.error))
        return finish(company, ExitCode::AlreadyRunning, QStringLiteral("o alta preluare ruleaza pentru firma; nu s-a facut nimic"));
    if (retrieval.error && tokenRefused(retrieval.error))
        return finish(company, ExitCode::TokenRefused,
                      QStringLiteral("BaseLinker a refuzat tokenul firmei (ERROR_BAD_TOKEN): verificati tokenul din config_baselinker; "
                                     "nu s-a facut nimic"));
    if (retrieval.error)
        return finish(company, ExitCode::EndedEarly, QStringLiteral("preluarea s-a oprit cu eroare, importul nu s-a facut"));
    if (retrieval.stopped)
        return finish(company, ExitCode::EndedEarly, QStringLiteral("preluarea a fost oprita, importul nu s-a facut"));
    QString how = retrieval.complete ? QStringLiteral("preluare completa")
                                     : QStringLiteral("preluare incompleta (vezi jurnalul)");
    int code = retrieval.complete ? ExitCode::Done : ExitCode::EndedEarly;
    // Without an import, what earlier runs could not write back is tried
    // again where write-back is on; off, the job says nothing.
    const WorkOutcome work
        = engine.run(unattended(import ? WorkJob::importListed(session, QDate::currentDate().addDays(-ListedRows::defaultDays))
                                       : WorkJob::writeBack(session)));
    // Each invoice the ERP refused, by name, with why: what to mend first.
    constexpr qsizetype namedAtMost = 100;
    for (qsizetype i = 0; i < work.import.refusals.size() && i < namedAtMost; ++i) {
        const auto &[idDoc, why] = work.import.refusals[i];
        say(QStringLiteral("Refuzata de TRESK: factura id_doc ") + QString::number(idDoc) + QStringLiteral(": ")
            + why.simplified());
    }
    if (work.import.refusals.size() > namedAtMost)
        say(QStringLiteral("Si inca ") + QString::number(work.import.refusals.size() - namedAtMost)
            + QStringLiteral(" facturi refuzate de TRESK: le arata fereastra, in \u00abDe rezolvat\u00bb."));
    const WriteBackRun::Summary &back = work.writeBack;
    m_counts.imported = work.import.imported;
    m_counts.refused = work.import.refused;
    m_counts.writtenBack = back.written;
    m_counts.writeBackFailed = back.failed;
    const bool writeBackFailed = back.failed > 0 || !work.writeBackError.isEmpty();
    QString writtenBack;
    if (back.on)
        writtenBack = QStringLiteral(", BaseLinker: %1 scrise, %2 esuate, %3 in asteptare")
                          .arg(QString::number(back.written), QString::number(back.failed), QString::number(back.waiting))
            + (back.unrecorded > 0 ? QStringLiteral(", %1 scrise in BaseLinker, neinregistrate").arg(back.unrecorded) : QString())
            + (work.writeBackError.isEmpty() ? QString() : QStringLiteral(" (oprita cu eroare)"));
    else if (!work.writeBackError.isEmpty())
        writtenBack = QStringLiteral(", scrierea in BaseLinker nu s-a putut face: ") + work.writeBackError;
    if (import && work.error)
        return finish(company, ExitCode::EndedEarly,
                      how + QStringLiteral(", importul s-a oprit cu eroare dupa %1 importate, %2 refuzate de TRESK")
                                .arg(QString::number(work.import.imported), QString::number(work.import.refused))
                          + writtenBack);
    if (import && work.import.stopped)
        return finish(company, ExitCode::EndedEarly, how + QStringLiteral(", importul a fost oprit"));
    if (import)
        how += QStringLiteral(", import: %1 importate, %2 refuzate de TRESK")
                   .arg(QString::number(work.import.imported), QString::number(work.import.refused));
    how += writtenBack;
    if (back.stopped || (!import && work.stopped))
        return finish(company, ExitCode::EndedEarly, how + QStringLiteral(", scrierea in BaseLinker a fost oprita"));
    if (code == ExitCode::Done && work.import.refused > 0)
        code = ExitCode::RefusedByErp;
    if (writeBackFailed)
        code = ExitCode::worst(code, ExitCode::WriteBackFailed);
    // A database that went away under the write-back is no answer of the shop's.
    if (work.writeBackDatabaseLost)
        code = ExitCode::worst(code, ExitCode::EndedEarly);
    return finish(company, code, how);
}
