#pragma once

#include "core/CompanyWorker.h"
#include "core/db/InstallSettings.h"
#include "core/login/CompanyAddress.h"

#include <QHash>
#include <QSet>
#include <QList>
#include <QObject>
#include <QString>
#include <QTextStream>

#include <functional>
#include <memory>
#include <optional>

class Databases;
class QThread;
class TokenLimiters;

// Every company of the registry in one run without a window (`--run
// --all-companies`): each exactly as `--run --company` runs it, up to
// `parallel` at a time, the others waiting for a free place.
//
// Several such runs started together (on one machine or several) share the
// companies through the registry's advisory locks and nothing else: each
// holds a shared lock on the round while it works and claims a company with
// a lock of its own before running it, keeping every claim until all of
// them are done (it then waits for the round's lock alone). A company
// claimed by another is left to it. A run that dies loses its locks with
// its session: a company it had not finished is left as a single killed run
// leaves it, and those of its companies the others had not yet passed may
// be run again by them.
class CompanyRound : public QObject
{
    Q_OBJECT
public:
    // How many companies run at once: unless told, and at most.
    static constexpr int defaultParallel = 4;
    static constexpr int maxParallel = 32;
    // How long a run that has done its companies waits for the round's
    // other runs (a frozen one would hold it for ever): unless told, and at most.
    static constexpr int defaultPeerWaitSeconds = 600;
    static constexpr int maxPeerWaitSeconds = 86'400;
    struct Options
    {
        QString user;
        bool import = false;
        int parallel = defaultParallel;
        QString applicationTitle;   // the program's, for the login
        int peerWaitSeconds = defaultPeerWaitSeconds;
    };
    // The password kept for a company: none when nothing is kept; AppError
    // when the credential store cannot be asked.
    using PasswordOf = std::function<std::optional<QString>(const QString &company)>;

    CompanyRound(InstallSettings settings, QTextStream &out, Options options);
    ~CompanyRound() override;

    // Runs the round; prints each company's journal as it ends and the
    // table at the end. Returns the exit code: the worst of the companies'.
    int run(const PasswordOf &passwordOf);
    // From the run's own thread (a signal's poll): every company stops at
    // a page's end, none further begins; each is reported as stopped.
    void stop();

    // Logs in to every company with the password, calling keep for each one
    // where the login succeeds; lists those where it does not. 0 when kept
    // for one at least, 3 otherwise.
    int keepPassword(const QString &password, const std::function<void(const QString &company)> &keep);

    // A company's line of the report.
    struct Row
    {
        QString company;
        QString result;
        int code = 0;
        bool counted = true;   // a company left to another run or without a password of this user is not
        UnattendedRun::Counts counts;
        double seconds = 0;
    };
    const QList<Row> &rows() const { return m_rows; }

    // A company's name as the report shows it: nothing in it can start a
    // line or reach the terminal as a command.
    static QString shownName(const QString &name);

    // How bad an exit code is, for the worst of several.
    static int severity(int code);

private:
    QStringList companies();
    void openClaims();
    bool claim(const QString &company);
    void closeClaims();
    QString peers();
    void startNext();
    void ended(const CompanyWorker::Result &result);
    void printTable();
    void say(const QString &line);

    const InstallSettings m_settings;
    QTextStream &m_out;
    const Options m_options;
    std::unique_ptr<TokenLimiters> m_limiters;
    std::unique_ptr<Databases> m_claims;   // the registry session holding this run's locks
    qint64 m_claimsPid = 0;
    QStringList m_companies;
    QHash<QString, CompanyAddress> m_addresses;   // each company's registry row, read with the list
    qsizetype m_next = 0;
    PasswordOf m_passwordOf;
    QList<QPair<QThread *, CompanyWorker *>> m_running;
    QSet<const CompanyWorker *> m_waitingOutBlock;   // running, but not holding a place
    QList<Row> m_rows;
    bool m_stopping = false;
    bool m_claimsLost = false;
    std::function<void()> m_allDone;
};
