#include "core/db/PgConnection.h"

#include "core/common/WorkProbe.h"
#include "core/common/AppError.h"
#include "core/common/DatabaseUnavailable.h"
#include "core/common/RunStopped.h"
#include "core/db/ConnectOptions.h"
#include "core/db/DatabaseError.h"
#include "core/db/Libpq.h"
#include "core/db/StatementWatch.h"
#include "core/db/StopSignal.h"

#include <QSqlDriver>
#include <QSqlError>

#include <utility>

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

PgConnection::Serving PgConnection::serve(const StopToken &stop, int answerSeconds, OnStop onStop)
{
    const int settingsMs = qMax(0, m_settings.answerTimeoutSeconds) * 1000;
    const int boundMs = qMax(0, answerSeconds) * 1000;
    const int answerMs = settingsMs == 0 ? boundMs : boundMs == 0 ? settingsMs : qMin(settingsMs, boundMs);
    return Serving(m_signal, stop, answerMs, onStop);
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

// The server process of the session, which a stop asked from another
// thread has the server cancel (StopSignal).
void PgConnection::keepBackendPid(QSqlDatabase &db)
{
    PGconn *conn = Libpq::connectionOf(db);
    m_signal->backendPid = Libpq::backendPid(conn);
    m_signal->keepSocket(Libpq::socketOf(conn));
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
                              && Libpq::inOpenTransaction(Libpq::connectionOf(QSqlDatabase::database(m_name, false)));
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
    if (m_transactionSession != 0 && Libpq::transactionStatus(Libpq::connectionOf(QSqlDatabase::database(m_name, false))) == PQTRANS_INERROR) {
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
    if (next && Libpq::inOpenTransaction(Libpq::connectionOf(QSqlDatabase::database(m_name, false))))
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
    const StopSignal::Waiting waiting(m_signal);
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
                                      .arg(m_settings.database, m_settings.host, QString::number(m_settings.port),
                                           QString::number(m_signal->answerTimeoutMs / 1000)));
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
    db.setConnectOptions(connectOptions(c));
}

bool PgConnection::connectionLost() const
{
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (!db.isOpen() || !db.driver())
        return true;
    if (!Libpq::holdsConnection(db.driver()->handle()))
        return false;
    // Abandoned, it is gone, whatever its socket says (Wine's may still answer).
    if (m_signal->abandoned != StopSignal::Abandoned::No)
        return true;
    PGconn *conn = Libpq::connectionOf(db);
    return conn == nullptr || Libpq::status(conn) != CONNECTION_OK;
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
        Libpq::quietNotices(db);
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
        const StopSignal::Waiting waiting(m_signal);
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
    if (m_signal->stopAsked())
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
    if (m_transactionSession == 0)
        dropBegunTransaction();
    if (m_signal->stopAsked())
        throw RunStopped();
    keepStreamingResult();
    const bool wasOpen = QSqlDatabase::database(m_name, false).isOpen();
    for (int attempt = 0;; ++attempt) {
        QSqlDatabase db = openDatabase();
        PGconn *conn = Libpq::connectionOf(db);
        if (!conn || !Libpq::Result::available())
            throw AppError(QStringLiteral("Biblioteca libpq a driverului QPSQL nu ofera ce trebuie pentru trimiterea parolei."));
        std::optional<Libpq::Result> result;
        {
            const StopSignal::Waiting waiting(m_signal);
            if (m_signal->stopped)
                throw RunStopped();
            result = Libpq::Result::exec(conn, sql, params);
        }
        if (result->hasRows()) {
            auto stream = std::make_shared<Rows::Stream>();
            stream->signal = m_signal;
            stream->kept = true;
            stream->rest = result->rows();
            return Rows(stream);
        }
        const QSqlError error(QStringLiteral("QPSQL: Unable to run the statement"), result->message(), QSqlError::StatementError,
                              result->sqlState());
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
