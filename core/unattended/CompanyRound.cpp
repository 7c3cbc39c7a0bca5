#include "core/unattended/CompanyRound.h"

#include "core/baselinker/RequestLimiter.h"
#include "core/baselinker/TokenLimiters.h"
#include "core/common/AppError.h"
#include "core/common/JobThread.h"
#include "core/common/RunStopped.h"
#include "core/db/Databases.h"
#include "core/db/SessionLock.h"
#include "core/login/LoginService.h"
#include "core/login/PasswordRefused.h"
#include "core/login/Registry.h"
#include "core/login/Session.h"
#include "core/unattended/ExitCode.h"

#include <QElapsedTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

// A company at work: its thread, its stop, which the round's reaches.
struct CompanyRound::Running
{
    QString company;
    StopToken stop;
    StopToken::WakeUp roundStop;   // the round's stop, passed on to this company's
    bool waitingOutBlock = false;
    std::unique_ptr<JobThread> thread;   // last: ends, its company waited for, first
};

CompanyRound::CompanyRound(InstallSettings settings, QTextStream &out, Options options, StopToken stop)
    : m_settings(std::move(settings)), m_out(out), m_options(std::move(options)),
      m_limiters(std::make_unique<TokenLimiters>(m_settings.requestsPerMinute, RequestLimiter::minuteMs)), m_stop(std::move(stop))
{
}

CompanyRound::~CompanyRound()
{
    m_stop.stop();
    m_running.clear();
}

void CompanyRound::say(const QString &line)
{
    m_out << line << '\n';
    m_out.flush();
}

// Every company of the registry, with where its database is: the logins
// that follow need not ask the registry again, one company at a time.
QStringList CompanyRound::companies(PgConnection &registry)
{
    QStringList names;
    m_addresses.clear();
    for (const auto &[name, address] : Registry(registry).companies()) {
        names << name;
        m_addresses.insert(name, address);
    }
    return names;
}

// The round's lock, held shared by every run that works on it, on the
// registry session that then takes this run's claims.
void CompanyRound::openClaims()
{
    m_claims = std::make_unique<Databases>(m_settings);
    // A registry that stops answering holds the round no longer than its stop.
    m_claimsServe.emplace(m_claims->registry.serve(m_stop));
    // Its own lock first: whoever holds the round's lock holds its own too,
    // which a run done waits on (see closeClaims).
    m_runLock = std::make_unique<SessionLock>(m_claims->registry, SessionLock::roundRunKey(Registry(m_claims->registry).ownPid()));
    m_runLock->take();
    m_roundLock = std::make_unique<SessionLock>(m_claims->registry, SessionLock::roundKey, SessionLock::Mode::Shared);
    m_roundLock->take();
}

// True when this run may run the company: its claim was free. A claim
// counts only on the session that holds the round's lock: one taken on a
// session opened since would hold nothing of the round.
bool CompanyRound::claim(const QString &company)
{
    SessionLock claim(m_claims->registry, company);
    const bool taken = claim.tryTake();
    if (!m_roundLock->held())
        throw AppError(QStringLiteral("Legatura cu registrul firmelor, care tine firmele luate in aceasta runda, s-a pierdut."));
    // Kept with the session, until the round's other runs are done.
    claim.leaveToSession();
    return taken;
}

// Every claim is kept until no run of the round works any more: a company
// done here is then not begun again by one that has not reached it yet. A
// run that does not end (frozen, its machine gone quiet) is waited for no
// longer than the administrator's bound, and the wait is said. Each run
// holds a lock of its own while it works; the wait is on those, one
// statement each, asleep on the server until that run ends. The round's
// lock itself is only tried: a wait queued for it would hold up a run
// joining the round meanwhile. The round's stop cancels the wait.
void CompanyRound::closeClaims()
{
    if (!m_claims)
        return;
    try {
        if (m_roundLock)
            m_roundLock->release();
        if (m_runLock)
            m_runLock->release();
        SessionLock alone(m_claims->registry, SessionLock::roundKey);
        QElapsedTimer waited;
        waited.start();
        const qint64 boundMs = qint64(m_options.peerWaitSeconds) * 1000;
        bool said = false;
        bool timedOut = false;
        while (!m_stop.isStopped() && !timedOut && !alone.tryTake()) {
            const QList<qint64> pids = Registry(m_claims->registry).roundPeerPids(SessionLock::roundKey);
            if (!said) {
                say(QStringLiteral("Runda asteapta ca celelalte rulari ale ei (sesiunile registrului: %1) sa-si termine firmele, "
                                   "cel mult %2 s: pana atunci firmele facute aici nu sunt luate din nou de ele.")
                        .arg(peers(), QString::number(m_options.peerWaitSeconds)));
                said = true;
            }
            // The server's answer comes at the wait's bound at the latest. A
            // stop leaves the session at once where the server then ends
            // the wait itself, and has the server cancel it elsewhere.
            const PgConnection::OnStop onStop = SessionLock::watchForAbandon(m_claims->registry) ? PgConnection::OnStop::Abandon
                                                                                                 : PgConnection::OnStop::CancelFirst;
            const auto waiting = m_claims->registry.serve(m_stop, m_options.peerWaitSeconds + peerAnswerMarginSeconds, onStop);
            bool waitedOnOne = false;
            for (const qint64 pid : pids) {
                SessionLock run(m_claims->registry, SessionLock::roundRunKey(pid), SessionLock::Mode::Shared);
                // Free at once: that run keeps no lock of its own (an
                // earlier version), or it is ending now.
                if (run.tryTake()) {
                    run.release();
                    continue;
                }
                waitedOnOne = true;
                const qint64 left = boundMs - waited.elapsed();
                if (left <= 0 || !run.takeWithin(left)) {
                    timedOut = true;
                    break;
                }
                run.release();
            }
            // A run of an earlier version keeps no lock of its own: it is
            // looked at again a second later.
            if (!timedOut && !waitedOnOne && m_stop.waitFor(qMin<qint64>(earlierVersionLookMs, qMax<qint64>(1, boundMs - waited.elapsed()))))
                throw RunStopped();
            timedOut = timedOut || waited.elapsed() >= boundMs;
        }
        if (timedOut)
            say(QStringLiteral("Celelalte rulari ale rundei nu s-au terminat in %1 s; aceasta rulare se incheie fara ele.")
                    .arg(m_options.peerWaitSeconds));
        alone.leaveToSession();
    } catch (const AppError &) {
        // A session gone has let its locks go with it.
    } catch (const RunStopped &) {
        // Stopped in the wait: the session's end lets the claims go.
        say(QStringLiteral("Asteptarea celorlalte rulari ale rundei a fost oprita."));
    }
    m_roundLock.reset();
    m_runLock.reset();
    m_claimsServe.reset();
    m_claims.reset();
}

// The registry sessions of the round's other runs, as the server knows them.
QString CompanyRound::peers()
{
    const QString peers = Registry(m_claims->registry).roundPeers(SessionLock::roundKey);
    return peers.isEmpty() ? QStringLiteral("necunoscute") : peers;
}

void CompanyRound::startNext()
{
    while (!m_stop.isStopped() && m_running.size() - m_waitingOutBlock < m_options.parallel && m_next < m_companies.size()) {
        const QString company = m_companies[m_next++];
        Kept kept;
        try {
            kept = m_passwordOf(company);
        } catch (const AppError &e) {
            m_rows << RoundRow{company, e.message(), ExitCode::NoPassword, true, {}, 0};
            continue;
        }
        if (kept.refused) {
            m_rows << RoundRow{company,
                               QStringLiteral("parola operatorului %1 a fost refuzata aici la --save-password (User, Password eronate): "
                                              "pastrati-o din nou pentru aceasta firma").arg(m_options.user),
                               ExitCode::LoginRefused, true, {}, 0};
            continue;
        }
        std::optional<QString> &password = kept.password;
        if (!password) {
            m_rows << RoundRow{company, QStringLiteral("nicio parola pastrata pentru %1: nu este firma lui").arg(m_options.user),
                          ExitCode::Done, false, {}, 0};
            continue;
        }
        try {
            if (!claim(company)) {
                m_rows << RoundRow{company, QStringLiteral("luata de alt Nolvex in aceasta runda"), ExitCode::Done, false, {}, 0};
                continue;
            }
        } catch (const RunStopped &) {
            // Stopped while the registry was asked: not begun, as the rest.
            --m_next;
            break;
        } catch (const AppError &e) {
            say(QStringLiteral("Eroare: ") + e.message());
            // Not begun, and listed as such: the stop's rows follow for the rest.
            m_rows << RoundRow{company, QStringLiteral("neinceputa: legatura cu registrul, care tine firmele rundei, s-a pierdut"),
                          ExitCode::EndedEarly, true, {}, 0};
            m_claimsLost = true;
            m_stop.stop();
            break;
        }
        auto running = std::make_shared<Running>();
        running->company = company;
        running->roundStop = m_stop.onStop([stop = running->stop, round = m_stop] { stop.stop(round.why()); });
        running->thread = std::make_unique<JobThread>(QStringLiteral("Nolvex company"));
        auto companyRun = std::make_shared<CompanyRun>(m_settings, *m_limiters, company, m_addresses.value(company), m_options.user,
                                                      *password, m_options.import, m_options.applicationTitle);
        password->fill(QChar(0));
        const Running *key = running.get();
        m_running << running;
        // What the company's thread says comes to the round's thread, in
        // order; its end is the last of it.
        running->thread->post([this, key, companyRun, company, stop = running->stop](quint64) {
            CompanyRun::Result result;
            try {
                result = companyRun->run(stop, [this, key](bool waiting) {
                    tell([this, key, waiting] { waitingOutBlock(key, waiting); });
                });
            } catch (...) {
                result.company = company;
                result.code = ExitCode::EndedEarly;
                result.how = QStringLiteral("oprita de o eroare: ") + AppError::messageOf(std::current_exception());
            }
            tell([this, key, result] { ended(key, result); });
        });
    }
}

void CompanyRound::tell(std::function<void()> news)
{
    {
        const std::lock_guard lock(m_newsMutex);
        m_news.push_back(std::move(news));
    }
    m_newsCame.notify_one();
}

// A company waiting out its token's block leaves its place to the next
// company (most likely of another token) until it goes on.
void CompanyRound::waitingOutBlock(const Running *running, bool waiting)
{
    const auto it = std::find_if(m_running.begin(), m_running.end(), [&](const auto &r) { return r.get() == running; });
    if (it == m_running.end() || (*it)->waitingOutBlock == waiting)
        return;
    (*it)->waitingOutBlock = waiting;
    m_waitingOutBlock += waiting ? 1 : -1;
    startNext();
}

void CompanyRound::ended(const Running *running, const CompanyRun::Result &result)
{
    const auto it = std::find_if(m_running.begin(), m_running.end(), [&](const auto &r) { return r.get() == running; });
    if (it != m_running.end()) {
        if ((*it)->waitingOutBlock)
            --m_waitingOutBlock;
        m_running.erase(it);   // its thread ends here, its work done
    }
    say(QStringLiteral("=== %1 ===").arg(RoundReport::shownName(result.company)));
    m_out << result.output;
    m_out.flush();
    m_rows << RoundRow{result.company, result.how, result.code, true, result.counts, result.seconds};
    startNext();
}

int CompanyRound::run(const PasswordOf &passwordOf)
{
    m_passwordOf = passwordOf;
    try {
        openClaims();
        m_companies = companies(m_claims->registry);
    } catch (const AppError &e) {
        say(QStringLiteral("Eroare: registrul firmelor nu se poate citi: ") + e.message());
        return ExitCode::ServerUnreachable;
    } catch (const RunStopped &) {
        const QString why = m_stop.why();
        say(QStringLiteral("Runda a fost oprita inainte ca registrul firmelor sa fie citit") + (why.isEmpty() ? QString() : u" ("_s + why + u')')
            + QStringLiteral(": nicio firma nu a inceput."));
        return ExitCode::EndedEarly;
    }
    // Asleep between the companies' news: a place freed, a company ended.
    // A stop reaches every company at work, whose end then comes here.
    startNext();
    while (!m_running.isEmpty()) {
        std::function<void()> news;
        {
            std::unique_lock lock(m_newsMutex);
            m_newsCame.wait(lock, [this] { return !m_news.empty(); });
            news = std::move(m_news.front());
            m_news.pop_front();
        }
        news();
    }
    closeClaims();
    // What a stop kept from beginning.
    for (; m_next < m_companies.size(); ++m_next)
        m_rows << RoundRow{m_companies[m_next], QStringLiteral("oprita inainte de a incepe"), ExitCode::EndedEarly, true, {}, 0};
    say(QString());
    for (const QString &line : RoundReport::table(m_rows))
        say(line);
    const int code = RoundReport::exitCode(m_rows);
    return m_claimsLost ? ExitCode::worst(code, ExitCode::EndedEarly) : code;
}

int CompanyRound::keepPassword(const QString &password, const std::function<void(const QString &company, bool kept)> &keep)
{
    QStringList names;
    try {
        Databases databases(m_settings);
        names = companies(databases.registry);
    } catch (const AppError &e) {
        say(QStringLiteral("Eroare: registrul firmelor nu se poate citi: ") + e.message());
        return ExitCode::ServerUnreachable;
    }
    int kept = 0;
    int refused = 0;
    int notStored = 0;   // the login passed, the store did not keep the password
    for (const QString &company : std::as_const(names)) {
        const QString shown = RoundReport::shownName(company);
        Databases databases(m_settings);
        Session session;
        std::optional<QString> refusal;   // the company's refusal of the password, if it refused
        try {
            LoginService(databases, session)
                .logIn(m_addresses.value(company), company, m_options.user, password, m_options.applicationTitle);
        } catch (const PasswordRefused &e) {
            refusal = e.message();
        } catch (const AppError &e) {
            say(QStringLiteral("Nepastrata: %1: %2").arg(shown, e.message()));
            continue;
        }
        // The store's own failure is said for this company, and the round goes on.
        try {
            keep(company, !refusal);
        } catch (const AppError &e) {
            ++notStored;
            say(QStringLiteral("Nepastrata: %1: %2").arg(shown, e.message()));
            continue;
        }
        if (refusal) {
            // The runs say so for this company until a password is kept for it.
            ++refused;
            say(QStringLiteral("Nepastrata: %1: %2 (operatorul %3 este al firmei, parola nu)").arg(shown, *refusal, m_options.user));
        } else {
            ++kept;
            say(QStringLiteral("Pastrata: ") + shown);
        }
    }
    say(QStringLiteral("Parola s-a pastrat pentru %1 din %2 firme.").arg(QString::number(kept), QString::number(names.size())));
    if (refused > 0)
        say(QStringLiteral("La %1 %2 operatorul %3 exista, dar parola data nu este a lui acolo: rularile le raporteaza cu codul %4 "
                           "pana cand i se pastreaza parola de acolo.")
                .arg(QString::number(refused), refused == 1 ? QStringLiteral("firma") : QStringLiteral("firme"), m_options.user,
                     QString::number(int(ExitCode::LoginRefused))));
    if (kept > 0)
        return ExitCode::Done;
    return notStored > 0 ? ExitCode::NoPassword : ExitCode::LoginRefused;
}
