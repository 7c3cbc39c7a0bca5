#include "core/db/PgConnection.h"

#include "core/common/WorkProbe.h"
#include "core/common/AppError.h"
#include "core/common/DatabaseUnavailable.h"
#include "core/common/RunStopped.h"
#include "core/db/DatabaseError.h"
#include "core/db/StatementCanceller.h"
#include "core/db/StatementWatch.h"
#include "core/db/StopSignal.h"

#include <QLibrary>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QScopeGuard>

#include <libpq-fe.h>

#include <utility>
#include <vector>

#ifdef Q_OS_WIN
#include <QDir>
#include <windows.h>
#endif

// libpq comes in with the QPSQL driver when the first connection opens; the
// program takes PQstatus from it then rather than linking libpq itself, which
// would load libpq and its TLS, Kerberos and LDAP libraries at every start.
template <typename Function>
static Function libpqFunction(const char *name)
{
#ifdef Q_OS_WIN
    return reinterpret_cast<Function>(QLibrary::resolve(QStringLiteral("libpq"), name));
#else
    return reinterpret_cast<Function>(QLibrary::resolve(QStringLiteral("pq"), 5, name));
#endif
}

static ConnStatusType connectionStatus(const PGconn *conn)
{
    static const auto status = libpqFunction<ConnStatusType (*)(const PGconn *)>("PQstatus");
    return status ? status(conn) : CONNECTION_OK;
}

static PGTransactionStatusType transactionStatus(const PGconn *conn)
{
    static const auto status = libpqFunction<PGTransactionStatusType (*)(const PGconn *)>("PQtransactionStatus");
    return conn && status ? status(conn) : PQTRANS_UNKNOWN;
}

// Whether the session is inside a transaction block that has not failed.
static bool inOpenTransaction(const PGconn *conn) { return transactionStatus(conn) == PQTRANS_INTRANS; }

// The driver's handle names its type "pg_conn*" (Qt 6) or "PGconn*".
static bool holdsPgconn(const QVariant &handle)
{
    return handle.isValid() && (qstrcmp(handle.typeName(), "pg_conn*") == 0 || qstrcmp(handle.typeName(), "PGconn*") == 0);
}

static PGconn *pgconnOf(const QSqlDatabase &db)
{
    if (!db.isOpen() || !db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    return holdsPgconn(handle) ? *static_cast<PGconn *const *>(handle.constData()) : nullptr;
}

// The server's notices (a cancel that finds its session already gone says
// "WARNING: PID ... is not a PostgreSQL backend process", an ERP function may
// RAISE NOTICE) would go to the standard error, where libpq prints them when
// nobody else takes them: the program says in its own lines what happened.
static void ignoreNotice(void *, const char *) {}

static void quietNotices(const QSqlDatabase &db)
{
    using NoticeProcessor = void (*)(void *, const char *);
    static const auto setProcessor = libpqFunction<NoticeProcessor (*)(PGconn *, NoticeProcessor, void *)>("PQsetNoticeProcessor");
    if (PGconn *conn = pgconnOf(db); conn && setProcessor)
        setProcessor(conn, &ignoreNotice, nullptr);
}

// The server's report as the driver hands it over: "ERROR:  primary",
// then "DETAIL:  ", "HINT:  ", "CONTEXT:  ", "LINE n: " and "QUERY:  " lines,
// and the SQLSTATE in brackets. The operator is shown the primary message with
// its detail and hint, on one line.
QString databaseMessage(const QSqlError &error)
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    if (text.isEmpty())
        text = error.text().trimmed();

    static const QRegularExpression sqlState(QStringLiteral("^\\([0-9A-Z]{5}\\)$"));
    static const QRegularExpression severity(QStringLiteral("^(ERROR|FATAL|PANIC|WARNING):\\s*"));
    static const QRegularExpression dropped(QStringLiteral("^(CONTEXT|QUERY|STATEMENT|WHERE|LOCATION|LINE \\d+):"));
    enum Part { Primary, Detail, Hint, Dropped };
    QString parts[3];
    Part part = Primary;
    const auto add = [&](Part p, const QString &words) {
        if (p != Dropped && !words.isEmpty())
            parts[p] += (parts[p].isEmpty() ? QString() : QStringLiteral(" ")) + words;
    };
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || sqlState.match(line).hasMatch())
            continue;
        if (const auto m = severity.match(line); m.hasMatch()) {
            part = Primary;
            add(part, line.mid(m.capturedLength()).trimmed());
        } else if (line.startsWith(QLatin1String("DETAIL:"))) {
            part = Detail;
            add(part, line.mid(7).trimmed());
        } else if (line.startsWith(QLatin1String("HINT:"))) {
            part = Hint;
            add(part, line.mid(5).trimmed());
        } else if (dropped.match(line).hasMatch()) {
            part = Dropped;
        } else {
            add(part, line);
        }
    }
    QStringList shown;
    for (const QString &p : parts)
        if (!p.isEmpty())
            shown << p;
    const QString message = shown.isEmpty() ? text : shown.join(QLatin1Char(' '));
    if (error.nativeErrorCode() == QLatin1String("55P03"))
        return QStringLiteral("Inregistrarea este blocata de alta sesiune a bazei de date si timpul de asteptare "
                              "(lock_timeout) a expirat; operatia nu s-a facut: ") + message;
    return message;
}

PgConnection::PgConnection(QString connectionName, ConnectionSettings settings, WorkProbe *probe)
    : m_name(std::move(connectionName)), m_settings(std::move(settings)), m_probe(probe), m_signal(std::make_shared<StopSignal>())
{
    m_signal->answerTimeoutMs = qMax(0, m_settings.answerTimeoutSeconds) * 1000;
    StatementWatch::instance().add(m_signal);
}

QString PgConnection::uniqueName(const QString &purpose)
{
    static std::atomic<quint64> made{0};
    return QStringLiteral("nolvex-%1-%2").arg(purpose, QString::number(++made));
}

std::shared_ptr<StatementCanceller> PgConnection::canceller() const
{
    return std::make_shared<StatementCanceller>(m_signal);
}

PgConnection::~PgConnection()
{
    StatementWatch::instance().remove(m_signal.get());
    m_signal->releaseSocket();
    m_signal->backendPid = 0;
    m_statements.clear();
    if (!QSqlDatabase::contains(m_name))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

void PgConnection::setSettings(const ConnectionSettings &settings)
{
    if (settings == m_settings)
        return;
    close();
    m_settings = settings;
    m_signal->answerTimeoutMs = qMax(0, m_settings.answerTimeoutSeconds) * 1000;
}

// A value in libpq's conninfo syntax: quoted, with quotes and backslashes escaped.
#ifdef Q_OS_WIN
// libpq opens files with the narrow C library, and the driver hands it the
// connection string in the ANSI code page: a path with a letter that code
// page lacks (a Romanian user name on a Western European Windows) would not
// be found. Such a path is given by its short (8.3) name, which is ASCII.
static QString pathForLibpq(const QString &path)
{
    if (QString::fromLocal8Bit(path.toLocal8Bit()) == path)
        return path;
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    const DWORD size = GetShortPathNameW(native.c_str(), nullptr, 0);
    if (size == 0)
        return path;
    std::wstring shortPath(size, L'\0');
    const DWORD written = GetShortPathNameW(native.c_str(), shortPath.data(), size);
    if (written == 0 || written >= size)
        return path;
    shortPath.resize(written);
    return QString::fromStdWString(shortPath);
}
#else
static QString pathForLibpq(const QString &path) { return path; }
#endif

static QString conninfoValue(QString value)
{
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

// The server process of the session, which a stop asked from another
// thread has the server cancel (StatementCanceller).
void PgConnection::keepBackendPid(QSqlDatabase &db)
{
    static const auto backendPid = libpqFunction<int (*)(const PGconn *)>("PQbackendPID");
    static const auto socketOf = libpqFunction<int (*)(const PGconn *)>("PQsocket");
    PGconn *conn = pgconnOf(db);
    m_signal->backendPid = conn && backendPid ? backendPid(conn) : 0;
    m_signal->keepSocket(conn && socketOf ? socketOf(conn) : -1);
    m_signal->keepSettings(m_settings);
    m_signal->abandoned = StopSignal::Abandoned::No;
}

// A session the server cut since the last use is seen only as a statement
// fails on it: a begin, which does nothing yet, is sent once more on a new one.
void PgConnection::begin()
{
    // The transaction the last commit began, taken over as it is, when its
    // session is still the one open and still inside it.
    if (m_begunAhead != 0) {
        const bool takeOver = m_begunAhead == m_sessions && isConnected()
                              && inOpenTransaction(pgconnOf(QSqlDatabase::database(m_name, false)));
        m_begunAhead = 0;
        if (takeOver) {
            m_transactionSession = m_sessions;
            m_takenOverUnused = true;
            return;
        }
    }
    const bool wasOpen = QSqlDatabase::database(m_name, false).isOpen();
    try {
        runPlain(QStringLiteral("begin"));
    } catch (const AppError &) {
        if (!wasOpen || isConnected())
            throw;
        runPlain(QStringLiteral("begin"));
    }
    m_transactionSession = m_sessions;
}

// The server answers the commit of a failed transaction with a rollback,
// and no error: the transaction is checked first, so that such a commit is
// reported as what it is.
void PgConnection::refuseFailedCommit()
{
    if (m_transactionSession != 0 && transactionStatus(pgconnOf(QSqlDatabase::database(m_name, false))) == PQTRANS_INERROR) {
        rollback();
        throw AppError(QStringLiteral("O instructiune a tranzactiei a esuat; tranzactia a fost anulata si nimic din ea nu s-a pastrat."));
    }
}

void PgConnection::commit() { commitBeginning(false); }

void PgConnection::commitAndBeginNext() { commitBeginning(true); }

// A commit that fails sends nothing after it: the begin runs only after
// the commit succeeded. The begun transaction is counted on only when the
// session says it is in one.
void PgConnection::commitBeginning(bool next)
{
    m_takenOverUnused = false;
    refuseFailedCommit();
    runPlain(next ? QStringLiteral("commit; begin") : QStringLiteral("commit"));
    m_transactionSession = 0;
    m_retired.clear();
    if (next && inOpenTransaction(pgconnOf(QSqlDatabase::database(m_name, false))))
        m_begunAhead = m_sessions;
}

void PgConnection::dropBegunTransaction()
{
    if (m_begunAhead != 0)
        rollback();
}

// Sent past a stop and on a session that may be gone: a session the server
// cut has ended its transaction itself.
void PgConnection::rollback()
{
    m_transactionSession = 0;
    m_begunAhead = 0;
    m_takenOverUnused = false;
    keepStreamingResult();
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (!db.isOpen() || connectionLost())
        return;
    QSqlQuery query(db);
    query.exec(QStringLiteral("rollback"));
    m_retired.clear();
}

// One result streams from the server at a time: the one still being read
// is kept whole by its reader before anything else is sent.
void PgConnection::keepStreamingResult()
{
    if (const std::shared_ptr<Rows::Stream> streaming = m_streaming.lock())
        streaming->keepTheRest();
    m_streaming.reset();
}

// A stop asked before the statement is sent is honoured here (RunStopped);
// one asked while it is on its way or running reaches it through the server.
bool PgConnection::execUnlessStopped(QSqlQuery &query, const QString *sql)
{
    const StopSignal::Waiting waiting(m_signal.get());
    if (m_signal->stopped)
        throw RunStopped();
    return sql ? query.exec(*sql) : query.exec();
}

// A session that is gone: abandoned after a stop (the work ends as stopped),
// abandoned because the server gave no answer in time, or cut otherwise.
void PgConnection::raiseLost(const QSqlError &error) const
{
    if (m_signal->stopped)
        throw RunStopped();
    if (m_signal->abandoned == StopSignal::Abandoned::NoAnswer)
        throw DatabaseUnavailable(QStringLiteral("Serverul bazei de date %1 (%2:%3) nu a raspuns in %4 s; legatura cu el a fost "
                                                 "abandonata si ce era in curs nu s-a terminat.")
                                      .arg(m_settings.database, m_settings.host, QString::number(m_settings.port), QString::number(m_settings.answerTimeoutSeconds)));
    throw DatabaseUnavailable(databaseMessage(error));
}

// Transaction control cannot be prepared: it is sent as it is.
void PgConnection::runPlain(const QString &sql)
{
    keepStreamingResult();
    QSqlDatabase db = openDatabase();
    QSqlQuery query(db);
    if (!execUnlessStopped(query, &sql))
        raiseFailure(db, query.lastError());
}

void PgConnection::close()
{
    m_begunAhead = 0;
    m_takenOverUnused = false;
    m_signal->releaseSocket();
    m_signal->backendPid = 0;
    m_statements.clear();
    m_retired.clear();
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (db.isOpen())
        db.close();
}

bool PgConnection::isConnected() const
{
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    return db.isOpen() && !connectionLost();
}

void PgConnection::applyOptions(QSqlDatabase &db) const
{
    const ConnectionSettings &c = m_settings;
    db.setHostName(c.host);
    db.setPort(c.port);
    db.setDatabaseName(c.database);
    db.setUserName(c.user);
    db.setPassword(c.password);
    // Values are quoted for libpq's conninfo; none of them come from the operator.
    QStringList options{QStringLiteral("connect_timeout=") + QString::number(c.connectTimeoutSeconds),
                        QStringLiteral("application_name=") + conninfoValue(c.applicationName)};
    if (!c.sslMode.isEmpty())
        options << QStringLiteral("sslmode=") + c.sslMode;
    if (!c.channelBinding.isEmpty())
        options << QStringLiteral("channel_binding=") + c.channelBinding;
    // A connection that a NAT or VPN drops without a word is noticed within
    // about a minute, idle or waiting; a statement waits for another
    // session's lock no longer than the lock time-out.
    options << QStringLiteral("keepalives=1") << QStringLiteral("keepalives_idle=30")
            << QStringLiteral("keepalives_interval=10") << QStringLiteral("keepalives_count=3")
            << QStringLiteral("tcp_user_timeout=60000")
            << QStringLiteral("options=") + conninfoValue(QStringLiteral("-c lock_timeout=%1").arg(c.lockTimeoutMs));
    if (!c.passFile.isEmpty())
        options << QStringLiteral("passfile=") + conninfoValue(pathForLibpq(c.passFile));
    if (!c.sslRootCert.isEmpty())
        options << QStringLiteral("sslrootcert=") + conninfoValue(pathForLibpq(c.sslRootCert));
    db.setConnectOptions(options.join(QLatin1Char(';')));
}

bool PgConnection::connectionLost() const
{
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (!db.isOpen() || !db.driver())
        return true;
    if (!holdsPgconn(db.driver()->handle()))
        return false;
    PGconn *conn = pgconnOf(db);
    return conn == nullptr || connectionStatus(conn) != CONNECTION_OK;
}

QSqlDatabase PgConnection::openDatabase()
{
    // The driver (and libpq with it) is loaded at the first use, not at start-up.
    if (!QSqlDatabase::contains(m_name))
        QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (db.isOpen() && connectionLost())
        dropSession(db);
    // A transaction ends with its session: what it wrote is gone, and a
    // statement sent on a new session would take effect alone.
    if (m_transactionSession != 0 && (!db.isOpen() || m_transactionSession != m_sessions)) {
        m_transactionSession = 0;
        throw DatabaseUnavailable(QStringLiteral("Legatura cu baza de date s-a intrerupt in mijlocul unei tranzactii; "
                                                 "nimic din ea nu s-a pastrat."));
    }
    if (!db.isOpen()) {
        // Statements prepared in a session that has ended (the driver closes
        // it too when it sees the server gone) do not exist in the next one.
        m_statements.clear();
        applyOptions(db);
        if (!db.open()) {
            const QString message = databaseMessage(db.lastError());
            db.close();
            throw DatabaseUnavailable(message);
        }
        ++m_sessions;
        quietNotices(db);
        keepBackendPid(db);
    }
    return db;
}

void PgConnection::dropSession(QSqlDatabase &db)
{
    m_begunAhead = 0;
    m_takenOverUnused = false;
    m_signal->releaseSocket();
    m_signal->backendPid = 0;
    m_statements.clear();
    m_retired.clear();
    db.close();
}

QSqlQuery PgConnection::prepare(QSqlDatabase &db, const QString &sql, bool forwardOnly)
{
    QSqlQuery query(db);
    query.setForwardOnly(forwardOnly);
    // Preparing is a round trip to the server too: its wait is watched.
    bool prepared = false;
    {
        const StopSignal::Waiting waiting(m_signal.get());
        if (m_signal->stopped)
            throw RunStopped();
        prepared = query.prepare(sql);
    }
    if (!prepared)
        raiseFailure(db, query.lastError());
    return query;
}

void PgConnection::raiseFailure(QSqlDatabase &db, const QSqlError &error)
{
    if (connectionLost()) {
        dropSession(db);
        raiseLost(error);
    }
    raiseStatementError(error, m_signal.get());
}

// Copies of the cached statement share it (see Prepared).
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
Rows PgConnection::run(const QString &sql, const SqlParams &params, bool forwardOnly)
{
    const WorkProbe::Timer timer(m_probe);
    // A statement outside any transaction takes effect alone: a transaction
    // begun ahead that no begin() took over is ended first (nothing is in it).
    if (m_transactionSession == 0)
        dropBegunTransaction();
    // A transaction taken over with nothing in it yet: a session cut since
    // it began loses nothing, and it is begun again on a new one, as begin()
    // does for a session cut since the last use.
    const bool takenOverUnused = std::exchange(m_takenOverUnused, false);
    // Stopped: nothing more is sent, and no session is opened to send it.
    if (m_signal->stopped)
        throw RunStopped();
    keepStreamingResult();
    QSqlDatabase db = openDatabase();
    const QString key = (forwardOnly ? QLatin1Char('F') : QLatin1Char('S')) + sql;
    auto cached = m_statements.find(key);
    const bool reused = cached != m_statements.end();
    QSqlQuery query;
    std::shared_ptr<bool> lent;
    if (!reused) {
        cached = m_statements.insert(key, Prepared{prepare(db, sql, forwardOnly)});
        query = cached->query;
        lent = cached->lent;
    } else if (!*cached->lent) {
        cached->query.finish();
        query = cached->query;
        lent = cached->lent;
    } else {
        // A caller still reads the cached statement's rows: this call runs
        // on a statement of its own.
        query = prepare(db, sql, forwardOnly);
    }
    for (const auto &[name, value] : params)
        query.bindValue(name, value);
    if (execUnlessStopped(query)) {
        auto stream = std::make_shared<Rows::Stream>();
        stream->query = query;
        stream->signal = m_signal;
        if (lent) {
            *lent = true;
            stream->lent = lent;
        }
        if (forwardOnly)
            m_streaming = stream;
        return Rows(stream);
    }
    const QSqlError error = query.lastError();
    if (connectionLost()) {
        dropSession(db);
        if (takenOverUnused && m_signal->abandoned == StopSignal::Abandoned::No) {
            // The statement of the gone session is let go while none is
            // open: let go later, on the new one, it would fail there and
            // fail the new transaction with it.
            query = QSqlQuery();
            m_transactionSession = 0;
            begin();
            return run(sql, params, forwardOnly);
        }
        raiseLost(error);
    }
    // A statement let go inside a failed transaction cannot be deallocated
    // until the transaction ends.
    if (m_transactionSession != 0)
        m_retired.append(query);
    if (lent)
        m_statements.remove(key);
    // A statement prepared before a table it reads was changed is refused
    // ("cached plan must not change result type") without having run:
    // prepared afresh, it is sent once more. The same SQLSTATE (0A000,
    // feature not supported) raised for any other reason may follow work
    // the statement did, and is never sent again.
    if (reused && error.nativeErrorCode() == QLatin1String("0A000")
        && error.databaseText().contains(QLatin1String("cached plan must not change result type")))
        return run(sql, params, forwardOnly);
    // Cancelled for a stop (query_canceled): the statement did nothing.
    raiseStatementError(error, m_signal.get());
}
QT_WARNING_POP

Rows PgConnection::readSecretly(const QString &sql, const SqlParams &params)
{
    using ExecParams = PGresult *(*)(PGconn *, const char *, int, const Oid *, const char *const *, const int *,
                                     const int *, int);
    static const auto execParams = libpqFunction<ExecParams>("PQexecParams");
    static const auto resultStatus = libpqFunction<ExecStatusType (*)(const PGresult *)>("PQresultStatus");
    static const auto errorMessage = libpqFunction<char *(*)(const PGresult *)>("PQresultErrorMessage");
    static const auto errorField = libpqFunction<char *(*)(const PGresult *, int)>("PQresultErrorField");
    static const auto connectionError = libpqFunction<char *(*)(const PGconn *)>("PQerrorMessage");
    static const auto tuples = libpqFunction<int (*)(const PGresult *)>("PQntuples");
    static const auto fields = libpqFunction<int (*)(const PGresult *)>("PQnfields");
    static const auto fieldName = libpqFunction<char *(*)(const PGresult *, int)>("PQfname");
    static const auto valueOf = libpqFunction<char *(*)(const PGresult *, int, int)>("PQgetvalue");
    static const auto isNull = libpqFunction<int (*)(const PGresult *, int, int)>("PQgetisnull");
    static const auto clear = libpqFunction<void (*)(PGresult *)>("PQclear");

    if (m_transactionSession == 0)
        dropBegunTransaction();
    if (m_signal->stopped)
        throw RunStopped();
    keepStreamingResult();
    // Each :name becomes its $n; the values go as the protocol's parameters.
    QString text = sql;
    std::vector<QByteArray> values;
    for (const auto &[name, value] : params) {
        values.push_back(value.isNull() ? QByteArray() : value.toString().toUtf8());
        static const QRegularExpression nameEnd(QStringLiteral("[A-Za-z0-9_]"));
        qsizetype at = 0;
        while ((at = text.indexOf(name, at)) >= 0) {
            const qsizetype end = at + name.size();
            if (end < text.size() && nameEnd.match(text, end, QRegularExpression::NormalMatch,
                                                   QRegularExpression::AnchorAtOffsetMatchOption).hasMatch()) {
                at = end;
                continue;
            }
            const QString number = QStringLiteral("$%1").arg(values.size());
            text.replace(at, name.size(), number);
            at += number.size();
        }
    }
    std::vector<const char *> pointers;
    for (std::size_t i = 0; i < values.size(); ++i)
        pointers.push_back(params[qsizetype(i)].second.isNull() ? nullptr : values[i].constData());
    const auto forget = qScopeGuard([&] {
        for (QByteArray &v : values)
            v.fill('\0');
    });

    const bool wasOpen = QSqlDatabase::database(m_name, false).isOpen();
    for (int attempt = 0;; ++attempt) {
        QSqlDatabase db = openDatabase();
        PGconn *conn = pgconnOf(db);
        if (!conn || !execParams || !resultStatus || !clear)
            throw AppError(QStringLiteral("Biblioteca libpq a driverului QPSQL nu ofera ce trebuie pentru trimiterea parolei."));
        PGresult *result = nullptr;
        {
            const StopSignal::Waiting waiting(m_signal.get());
            if (m_signal->stopped)
                throw RunStopped();
            result = execParams(conn, text.toUtf8().constData(), int(pointers.size()), nullptr, pointers.data(), nullptr,
                                nullptr, 0);
        }
        const auto release = qScopeGuard([&] {
            if (result)
                clear(result);
        });
        if (result && resultStatus(result) == PGRES_TUPLES_OK) {
            auto stream = std::make_shared<Rows::Stream>();
            stream->signal = m_signal;
            stream->kept = true;
            QSqlRecord columns;
            for (int c = 0; c < fields(result); ++c)
                columns.append(QSqlField(QString::fromUtf8(fieldName(result, c)), QMetaType(QMetaType::QString)));
            for (int r = 0; r < tuples(result); ++r) {
                QSqlRecord row = columns;
                for (int c = 0; c < columns.count(); ++c)
                    row.setValue(c, isNull(result, r, c) ? QVariant(QMetaType(QMetaType::QString))
                                                         : QVariant(QString::fromUtf8(valueOf(result, r, c))));
                stream->rest.append(row);
            }
            return Rows(stream);
        }
        const QString state = result ? QString::fromLatin1(errorField(result, PG_DIAG_SQLSTATE)) : QString();
        const QString message = QString::fromUtf8(result ? errorMessage(result) : connectionError(conn));
        const QSqlError error(QStringLiteral("QPSQL: Unable to run the statement"), message, QSqlError::StatementError, state);
        if (connectionLost()) {
            dropSession(db);
            // A session cut since the last use: the read is sent once more.
            if (attempt == 0 && wasOpen && m_signal->abandoned == StopSignal::Abandoned::No)
                continue;
            raiseLost(error);
        }
        raiseStatementError(error, m_signal.get());
    }
}

Rows PgConnection::read(const QString &sql, const SqlParams &params, bool forwardOnly)
{
    const bool wasOpen = QSqlDatabase::database(m_name, false).isOpen();
    try {
        return run(sql, params, forwardOnly);
    } catch (const AppError &) {
        // A session that was open before and is gone now was cut by the
        // server: a read is safe to send once more on a fresh connection.
        // One abandoned, for a stop or a server that did not answer, is not.
        if (!wasOpen || isConnected() || m_signal->abandoned != StopSignal::Abandoned::No)
            throw;
    }
    return run(sql, params, forwardOnly);
}

Rows PgConnection::write(const QString &sql, const SqlParams &params)
{
    return run(sql, params, false);
}
