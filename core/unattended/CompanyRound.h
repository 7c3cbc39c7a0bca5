#pragma once

#include "core/unattended/CompanyRun.h"
#include "core/unattended/RoundReport.h"
#include "core/common/StopToken.h"
#include "core/settings/InstallSettings.h"
#include "core/db/PgConnection.h"
#include "core/login/CompanyAddress.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QTextStream>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>

class Databases;
class PgConnection;
class JobThread;
class SessionLock;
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
class CompanyRound
{
public:
    // How many companies run at once: unless told, and at most.
    static constexpr int defaultParallel = 4;
    static constexpr int maxParallel = 32;
    // How long a run that has done its companies waits for the round's
    // other runs (a frozen one would hold it for ever): unless told, and at most.
    static constexpr int defaultPeerWaitSeconds = 600;
    static constexpr int maxPeerWaitSeconds = 86'400;
    // How much longer than that the server may take to say the wait ended.
    static constexpr int peerAnswerMarginSeconds = 30;
    // How often a run of an earlier version, which holds no lock of its own
    // while it works, is looked at again.
    static constexpr qint64 earlierVersionLookMs = 1000;
    struct Options
    {
        QString user;
        bool import = false;
        int parallel = defaultParallel;
        QString applicationTitle;   // the program's, for the login
        int peerWaitSeconds = defaultPeerWaitSeconds;
    };
    // What is kept for the operator at a company: the password, or none;
    // with none, whether the company refused the one --save-password was
    // given (the operator is one of its own). AppError when the credential
    // store cannot be asked.
    struct Kept
    {
        std::optional<QString> password;
        bool refused = false;
    };
    using PasswordOf = std::function<Kept(const QString &company)>;

    // The round's stop is its own unless one is given (the process's).
    CompanyRound(InstallSettings settings, QTextStream &out, Options options, StopToken stop = {});
    ~CompanyRound();
    CompanyRound(const CompanyRound &) = delete;
    CompanyRound &operator=(const CompanyRound &) = delete;

    // Runs the round; prints each company's journal as it ends and the
    // table at the end. Returns the exit code: the worst of the companies'.
    int run(const PasswordOf &passwordOf);
    // The round's stop, from any thread: every company stops at a page's
    // end, none further begins; each is reported as stopped.
    const StopToken &stopToken() const { return m_stop; }

    // Logs in to every company with the password, calling keep(company,
    // true) for each one where the login succeeds and keep(company, false)
    // for each one that has the operator but refuses the password; lists
    // those where it does not succeed. keep may raise AppError (the store
    // cannot keep): said for that company. 0 when kept for one at least;
    // else 7 when the store refused a password a company took, 3 otherwise.
    int keepPassword(const QString &password, const std::function<void(const QString &company, bool kept)> &keep);

    const QList<RoundRow> &rows() const { return m_rows; }

private:
    QStringList companies(PgConnection &registry);
    void openClaims();
    bool claim(const QString &company);
    void closeClaims();
    QString peers();
    struct Running;
    void startNext();
    void ended(const Running *running, const CompanyRun::Result &result);
    void waitingOutBlock(const Running *running, bool waiting);
    void say(const QString &line);
    // From a company's thread: what it tells the round, done on the round's.
    void tell(std::function<void()> news);

    const InstallSettings m_settings;
    QTextStream &m_out;
    const Options m_options;
    std::unique_ptr<TokenLimiters> m_limiters;
    std::unique_ptr<Databases> m_claims;   // the registry session holding this run's locks
    std::unique_ptr<SessionLock> m_roundLock;   // shared, on m_claims' registry
    std::unique_ptr<SessionLock> m_runLock;     // this run's own, held while it works
    std::optional<PgConnection::Serving> m_claimsServe;   // the round's stop, reaching m_claims' statements
    QStringList m_companies;
    QHash<QString, CompanyAddress> m_addresses;   // each company's registry row, read with the list
    qsizetype m_next = 0;
    PasswordOf m_passwordOf;
    QList<std::shared_ptr<Running>> m_running;
    int m_waitingOutBlock = 0;   // running, but not holding a place
    QList<RoundRow> m_rows;
    const StopToken m_stop;
    bool m_claimsLost = false;
    std::mutex m_newsMutex;   // guards the one below
    std::deque<std::function<void()>> m_news;
    std::condition_variable m_newsCame;
};
