#pragma once

#include "core/common/StopToken.h"
#include "core/unattended/ExitCode.h"
#include "core/unattended/RunCounts.h"
#include "core/login/CompanyAddress.h"

#include <QObject>
#include <QString>

#include <optional>

class AppContext;
class QTextStream;
struct WorkOutcome;

// A run with nobody at the screen, as a scheduler starts it: the login's
// checks, a retrieval, then, when asked, an import of the invoices the
// window lists by default, one after the other on the caller's thread and
// on one session of the company's database (the login's). The journal
// lines go to the output and, as the window's do, to the company's journal
// file, which ends with a line saying how the run ended; the exit code
// (ExitCode) says it too.
class UnattendedRun : public QObject
{
    Q_OBJECT
public:

    // The program logs in under its executable's name unless another is
    // given; the run's stop is its own unless one is given (a round's
    // company's).
    UnattendedRun(AppContext &context, QTextStream &out, QString applicationTitle = {}, StopToken stop = {});

    // With the company's address given (a round has read the registry),
    // the login does not ask the registry again.
    int run(const QString &company, const QString &user, const QString &password, bool import,
            const std::optional<CompanyAddress> &address = std::nullopt);
    // What the last run() did, as far as it went.
    using Counts = RunCounts;
    const Counts &counts() const { return m_counts; }
    // How the last run ended, as its end line says it.
    const QString &how() const { return m_how; }
    // Ends a run stopped before it began: says so, as any run's end.
    int stopBeforeBeginning(const QString &company);
    // Ends a run that cannot log in (no password to use): says why, in the
    // output and the journal file, and returns the code.
    int refuse(const QString &company, int code, const QString &why);
    // The company whose name this is in any case, as the registry has it
    // (its name as spelt there), for the run() that follows; none when the
    // registry cannot say (the run then says why).
    std::optional<CompanyAddress> findCompany(const QString &company);
    // The run's stop, from any thread: the work stops within seconds; asked
    // before or during the login, it holds, and the work does not begin.
    const StopToken &stopToken() const { return m_stop; }

    // The journal line that ends each such run, as the window looks for it.
    static const QString endLinePrefix;
    static QString endLine(const QString &how, int code);

private:
    void say(const QString &line);
    int work(const QString &company, bool import);
    int finish(const QString &company, int code, const QString &how);
    QString journalPath(const QString &company);

    AppContext &m_context;
    QTextStream &m_out;
    QString m_applicationTitle;
    Counts m_counts;
    QString m_how;
    bool m_begun = false;   // logged in: the journal file has the run's block
    std::optional<CompanyAddress> m_address;   // where the company's database is, once known
    const StopToken m_stop;
};
