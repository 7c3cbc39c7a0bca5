#include "core/CompanyRound.h"

#include "core/baselinker/TokenLimiters.h"
#include "core/common/AppError.h"
#include "core/db/Databases.h"
#include "core/db/Rows.h"
#include "core/login/LoginService.h"
#include "core/login/Session.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

// The round's lock, held shared by every run that works on it; a company's
// claim is a lock keyed by a 64-bit hash of its name, apart from the round's.
static constexpr qint64 roundLockKey = 0x4E4F4C5645580002;   // "NOLVEX", 2

CompanyRound::CompanyRound(InstallSettings settings, QTextStream &out, Options options)
    : m_settings(std::move(settings)), m_out(out), m_options(std::move(options)),
      m_limiters(std::make_unique<TokenLimiters>(m_settings.requestsPerMinute, 60'000))
{
    qRegisterMetaType<CompanyWorker::Result>();
}

CompanyRound::~CompanyRound()
{
    for (const auto &[thread, worker] : m_running) {
        worker->stop();
        thread->quit();
        thread->wait();
        delete worker;
        delete thread;
    }
}

void CompanyRound::say(const QString &line)
{
    m_out << line << '\n';
    m_out.flush();
}

int CompanyRound::severity(int code)
{
    switch (code) {
    case UnattendedRun::Done: return 0;
    case UnattendedRun::AlreadyRunning: return 1;
    case UnattendedRun::RefusedByErp: return 2;
    case UnattendedRun::EndedEarly: return 3;
    default: return 4;   // a refused login, the registry not answering
    }
}

// Every company of the registry, with where its database is: the logins
// that follow need not ask the registry again, one company at a time.
QStringList CompanyRound::companies()
{
    Databases databases(m_settings);
    databases.registry.setSslMode(m_settings.registry.sslMode);
    Rows q = databases.registry.read(QStringLiteral("select nume_firma, ip, port, db_name, pw_hash_type from m_firma order by nume_firma"),
                                     {}, true);
    QStringList names;
    m_addresses.clear();
    while (q.next()) {
        const QString name = q.value(0).toString();
        names << name;
        m_addresses.insert(name, CompanyAddress{q.value(1).toString(), q.value(2).toInt(), q.value(3).toString(),
                                                q.value(4).toString()});
    }
    return names;
}

void CompanyRound::openClaims()
{
    m_claims = std::make_unique<Databases>(m_settings);
    PgConnection &registry = m_claims->registry;
    registry.setSslMode(m_settings.registry.sslMode);
    Rows q = registry.write(QStringLiteral("select pg_backend_pid(), pg_advisory_lock_shared(:round)"), {{u":round"_s, roundLockKey}});
    q.next();
    m_claimsPid = q.value(0).toLongLong();
}

// True when this run may run the company: its claim was free. A claim is
// only ever taken on the session that holds the others: one made again
// after a lost session would hold nothing.
bool CompanyRound::claim(const QString &company)
{
    Rows q = m_claims->registry.write(QStringLiteral("select case when pg_backend_pid() = :pid "
                                                     "then pg_try_advisory_lock(hashtextextended('nolvex round: ' || :company, 0)) end"),
                                      {{u":pid"_s, m_claimsPid}, {u":company"_s, company}});
    q.next();
    if (q.value(0).isNull())
        throw AppError(QStringLiteral("Legatura cu registrul firmelor, care tine firmele luate in aceasta runda, s-a pierdut."));
    return q.value(0).toBool();
}

// Every claim is kept until no run of the round works any more: a company
// done here is then not begun again by one that has not reached it yet. A
// run that does not end (frozen, its machine gone quiet) is waited for no
// longer than the administrator's bound, and the wait is said.
void CompanyRound::closeClaims()
{
    if (!m_claims)
        return;
    try {
        PgConnection &registry = m_claims->registry;
        registry.write(QStringLiteral("select pg_advisory_unlock_shared(:round)"), {{u":round"_s, roundLockKey}});
        QElapsedTimer waited;
        waited.start();
        bool said = false;
        QEventLoop pause;
        while (!m_stopping) {
            Rows q = registry.write(QStringLiteral("select pg_try_advisory_lock(:round)"), {{u":round"_s, roundLockKey}});
            if (q.next() && q.value(0).toBool())
                break;
            if (!said) {
                say(QStringLiteral("Runda asteapta ca celelalte rulari ale ei (sesiunile registrului: %1) sa-si termine firmele, "
                                   "cel mult %2 s: pana atunci firmele facute aici nu sunt luate din nou de ele.")
                        .arg(peers()).arg(m_options.peerWaitSeconds));
                said = true;
            }
            if (waited.elapsed() >= qint64(m_options.peerWaitSeconds) * 1000) {
                say(QStringLiteral("Celelalte rulari ale rundei nu s-au terminat in %1 s; aceasta rulare se incheie fara ele.")
                        .arg(m_options.peerWaitSeconds));
                break;
            }
            QTimer::singleShot(200, &pause, &QEventLoop::quit);
            pause.exec();
        }
    } catch (const AppError &) {
        // A session gone has let its locks go with it.
    }
    m_claims.reset();
}

// The registry sessions of the round's other runs, as the server knows them.
QString CompanyRound::peers()
{
    Rows q = m_claims->registry.read(
        QStringLiteral("select string_agg(l.pid::text || coalesce(' de la ' || host(a.client_addr), ''), ', ' order by l.pid)\n"
                       "from pg_locks l left join pg_stat_activity a on a.pid = l.pid\n"
                       "where l.locktype = 'advisory' and l.objsubid = 1 and l.granted\n"
                       "  and l.database = (select oid from pg_database where datname = current_database())\n"
                       "  and l.classid::bigint = :high and l.objid::bigint = :low and l.pid <> pg_backend_pid()"),
        {{u":high"_s, qint64(quint64(roundLockKey) >> 32)}, {u":low"_s, qint64(quint64(roundLockKey) & 0xFFFFFFFFu)}});
    return q.next() && !q.value(0).toString().isEmpty() ? q.value(0).toString() : QStringLiteral("necunoscute");
}

void CompanyRound::stop()
{
    m_stopping = true;
    for (const auto &[thread, worker] : m_running)
        worker->stop();
}

void CompanyRound::startNext()
{
    while (!m_stopping && m_running.size() - m_waitingOutBlock.size() < m_options.parallel && m_next < m_companies.size()) {
        const QString company = m_companies[m_next++];
        std::optional<QString> password;
        try {
            password = m_passwordOf(company);
        } catch (const AppError &e) {
            m_rows << Row{company, e.message(), UnattendedRun::LoginRefused, true, {}, 0};
            continue;
        }
        if (!password) {
            m_rows << Row{company, QStringLiteral("nicio parola pastrata pentru %1: nu este firma lui").arg(m_options.user),
                          UnattendedRun::Done, false, {}, 0};
            continue;
        }
        try {
            if (!claim(company)) {
                m_rows << Row{company, QStringLiteral("luata de alt Nolvex in aceasta runda"), UnattendedRun::Done, false, {}, 0};
                continue;
            }
        } catch (const AppError &e) {
            say(QStringLiteral("Eroare: ") + e.message());
            // Not begun, and listed as such: the stop's rows follow for the rest.
            m_rows << Row{company, QStringLiteral("neinceputa: legatura cu registrul, care tine firmele rundei, s-a pierdut"),
                          UnattendedRun::EndedEarly, true, {}, 0};
            m_claimsLost = true;
            m_stopping = true;
            break;
        }
        auto *thread = new QThread;
        auto *worker = new CompanyWorker(m_settings, *m_limiters, company, m_addresses.value(company), m_options.user,
                                         *password, m_options.import, m_options.applicationTitle);
        password->fill(QChar(0));
        worker->moveToThread(thread);
        // Heard here, on the round's thread, before the work can end.
        connect(worker, &CompanyWorker::finished, this, &CompanyRound::ended, Qt::QueuedConnection);
        // A company waiting out its token's block leaves its place to the
        // next company (most likely of another token) until it goes on.
        connect(worker, &CompanyWorker::waitingOutBlock, this, [this, worker](bool waiting) {
            if (!std::any_of(m_running.begin(), m_running.end(), [worker](const auto &r) { return r.second == worker; }))
                return;
            if (waiting)
                m_waitingOutBlock.insert(worker);
            else
                m_waitingOutBlock.remove(worker);
            startNext();
        }, Qt::QueuedConnection);
        connect(thread, &QThread::started, worker, &CompanyWorker::run);
        m_running << qMakePair(thread, worker);
        thread->start();
    }
    if (m_running.isEmpty() && m_allDone)
        m_allDone();
}

void CompanyRound::ended(const CompanyWorker::Result &result)
{
    const auto it = std::find_if(m_running.begin(), m_running.end(), [&](const auto &r) { return r.second == sender(); });
    if (it != m_running.end()) {
        it->first->quit();
        it->first->wait();
        m_waitingOutBlock.remove(it->second);
        delete it->second;
        delete it->first;
        m_running.erase(it);
    }
    say(QStringLiteral("=== %1 ===").arg(shownName(result.company)));
    m_out << result.output;
    m_out.flush();
    m_rows << Row{result.company, result.how, result.code, true, result.counts, result.seconds};
    startNext();
}

int CompanyRound::run(const PasswordOf &passwordOf)
{
    m_passwordOf = passwordOf;
    try {
        m_companies = companies();
        openClaims();
    } catch (const AppError &e) {
        say(QStringLiteral("Eroare: registrul firmelor nu se poate citi: ") + e.message());
        return UnattendedRun::LoginRefused;
    }
    QEventLoop loop;
    // Ctrl+C and the scheduler's end come between the loop's events; the
    // running companies are asked again until each has heard it.
    QTimer repeatStop;
    connect(&repeatStop, &QTimer::timeout, this, [this] {
        if (m_stopping)
            stop();
    });
    repeatStop.start(100);
    m_allDone = [&loop] { QTimer::singleShot(0, &loop, &QEventLoop::quit); };
    startNext();
    loop.exec();
    m_allDone = nullptr;
    closeClaims();
    // What a stop kept from beginning.
    for (; m_next < m_companies.size(); ++m_next)
        m_rows << Row{m_companies[m_next], QStringLiteral("oprita inainte de a incepe"), UnattendedRun::EndedEarly, true, {}, 0};
    printTable();
    int worst = UnattendedRun::Done;
    for (const Row &row : std::as_const(m_rows))
        if (row.counted && severity(row.code) > severity(worst))
            worst = row.code;
    if (m_claimsLost && severity(UnattendedRun::EndedEarly) > severity(worst))
        worst = UnattendedRun::EndedEarly;
    return worst;
}

// A company's name as the terminal shows it: a line break, a control
// character or an escape sequence in it is written out as its code, so
// that no name can forge a line of the report or drive the terminal.
QString CompanyRound::shownName(const QString &name)
{
    QString shown;
    shown.reserve(name.size());
    for (const QChar c : name) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

void CompanyRound::printTable()
{
    std::sort(m_rows.begin(), m_rows.end(), [](const Row &a, const Row &b) { return a.company < b.company; });
    const QStringList headings{QStringLiteral("Firma"), QStringLiteral("Cod"), QStringLiteral("Facturi noi"),
                               QStringLiteral("Comenzi"), QStringLiteral("Importate"), QStringLiteral("Refuzate"),
                               QStringLiteral("Secunde"), QStringLiteral("Rezultat")};
    QList<QStringList> cells{headings};
    for (const Row &r : std::as_const(m_rows))
        cells << QStringList{shownName(r.company), r.counted ? QString::number(r.code) : QStringLiteral("-"),
                             QString::number(r.counts.newInvoices), QString::number(r.counts.orders),
                             QString::number(r.counts.imported), QString::number(r.counts.refused),
                             QString::number(r.seconds, 'f', 1), r.result};
    QList<qsizetype> widths(headings.size(), 0);
    for (const QStringList &row : std::as_const(cells))
        for (qsizetype i = 0; i + 1 < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    say(QString());
    for (const QStringList &row : std::as_const(cells)) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i) {
            const bool number = i > 0 && i + 1 < row.size();
            line += i + 1 < row.size() ? (number ? row[i].rightJustified(widths[i]) : row[i].leftJustified(widths[i])) + QStringLiteral("  ")
                                       : row[i];
        }
        say(line);
    }
}

int CompanyRound::keepPassword(const QString &password, const std::function<void(const QString &company)> &keep)
{
    QStringList names;
    try {
        names = companies();
    } catch (const AppError &e) {
        say(QStringLiteral("Eroare: registrul firmelor nu se poate citi: ") + e.message());
        return UnattendedRun::LoginRefused;
    }
    int kept = 0;
    for (const QString &company : std::as_const(names)) {
        Databases databases(m_settings);
        Session session;
        try {
            LoginService(databases, session)
                .logIn(m_addresses.value(company), company, m_options.user, password, m_options.applicationTitle);
            keep(company);
            ++kept;
            say(QStringLiteral("Pastrata: %1").arg(shownName(company)));
        } catch (const AppError &e) {
            say(QStringLiteral("Nepastrata: %1: %2").arg(shownName(company), e.message()));
        }
    }
    say(QStringLiteral("Parola s-a pastrat pentru %1 din %2 firme.").arg(kept).arg(names.size()));
    return kept > 0 ? UnattendedRun::Done : UnattendedRun::LoginRefused;
}
