#pragma once

#include "core/login/CompanyAddress.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class AppContext;
class QTextStream;
struct WorkOutcome;

// A run with nobody at the screen, as a scheduler starts it: the login's
// checks, a retrieval, then, when asked, an import of the invoices the
// window lists by default. The journal lines go to the output and, as the
// window's do, to the company's journal file, which ends with a line saying
// how the run ended; the exit code says it too.
class UnattendedRun : public QObject
{
    Q_OBJECT
public:
    enum ExitCode : int {
        Done = 0,
        CheckFailed = 1,      // --check: an item of the installation failed
        Usage = 2,            // the command line or the settings
        LoginRefused = 3,     // the login's checks, or no password kept for the operator
        AlreadyRunning = 4,   // another retrieval for the company was going: nothing done
        EndedEarly = 5,       // a phase ended before its end: an error, a stop, orders left for later
        RefusedByErp = 6,     // all ran, but the ERP refused invoices
    };

    // The program logs in under its executable's name unless another is given.
    UnattendedRun(AppContext &context, QTextStream &out, QString applicationTitle = {});

    // With the company's address given (a round has read the registry),
    // the login does not ask the registry again.
    int run(const QString &company, const QString &user, const QString &password, bool import,
            const std::optional<CompanyAddress> &address = std::nullopt);
    // What the last run() did, as far as it went.
    struct Counts
    {
        int newInvoices = 0;
        int orders = 0;
        int imported = 0;
        int refused = 0;
    };
    const Counts &counts() const { return m_counts; }
    // How the last run ended, as its end line says it.
    const QString &how() const { return m_how; }
    // Ends a run stopped before it began: says so, as any run's end.
    int stopBeforeBeginning(const QString &company);
    // Ends a run that cannot log in (no password to use): says why, in the
    // output and the journal file, and returns the exit code.
    int refuse(const QString &company, const QString &why);
    // From any thread (a signal handler's poll): the work stops within a second.
    void stop();

    // The journal line that ends each such run, as the window looks for it.
    static const QString endLinePrefix;

private:
    WorkOutcome runJob(const std::function<quint64()> &start);
    void say(const QString &line);
    int finish(const QString &company, int code, const QString &how);

    AppContext &m_context;
    QTextStream &m_out;
    QString m_applicationTitle;
    Counts m_counts;
    QString m_how;
    bool m_begun = false;   // logged in: the journal file has the run's block
};
