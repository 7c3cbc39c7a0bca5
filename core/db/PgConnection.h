#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include "core/db/ConnectionSettings.h"
#include "core/db/DatabaseMessage.h"
#include "core/db/Rows.h"
#include "core/db/SqlParams.h"
#include "core/db/StopSignal.h"

#include <memory>


// One PostgreSQL connection in disconnected mode: it opens on first use, and
// when the server has dropped it between two uses (restart, idle cut) the next
// use connects afresh. A read that fails on a lost connection is retried once
// on the new one; a write never is: its error is raised and the next use
// reconnects. Each statement is prepared once per session and run again with
// new values. The rows a call returns are the caller's: while they live, the
// same statement runs again on a prepared statement of its own.
class PgConnection
{
public:
    // Opens on first use, on the thread that then alone uses it; tells the
    // probe, if any, how long each statement waited for the server.
    PgConnection(QString connectionName, ConnectionSettings settings, class WorkProbe *probe = nullptr);
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;
    // A connection name no other connection of this process has, on any
    // thread or for any job: "nolvex-<purpose>-<n>".
    static QString uniqueName(const QString &purpose);

    const ConnectionSettings &settings() const { return m_settings; }
    // Other settings close the open session; the next use reconnects.
    void setSettings(const ConnectionSettings &settings);
    QString connectionName() const { return m_name; }

    bool isConnected() const;
    void close();
    // Counts the sessions opened so far: a change tells that the server's
    // session, and whatever it held (advisory locks, settings), is a new one.
    quint64 sessionNumber() const { return m_sessions; }

    // The connection serves a piece of work, whose stop reaches its
    // statements from any thread until the returned object goes; then what
    // held before holds again. Once stop is asked no statement starts (each
    // raises RunStopped), and the one running is cancelled by the server
    // or, past the stop's grace, has its session abandoned: the session
    // then still serves, or the next use opens a new one. A bound of
    // answerSeconds (0: the settings') bounds each wait for the server's
    // answer no longer than the settings do. A session whose server ends
    // the waits of a client gone (SessionLock::watchForAbandon) may rather
    // be abandoned at the stop itself, with no cancel sent: the next use
    // opens a new one. With no such object the connection's statements are
    // never stopped.
    using Serving = StopSignal::Scope;
    using OnStop = StopSignal::OnStop;
    [[nodiscard]] Serving serve(const StopToken &stop, int answerSeconds = 0, OnStop onStop = OnStop::CancelFirst);

    // One transaction: the statements between begin() and commit() take
    // effect together or not at all. A rollback is sent even after a stop.
    void begin();
    void commit();
    void rollback();
    // A commit that begins the next transaction in the same round trip, for
    // a loop of transactions: the next begin() takes it over without a word
    // to the server. Any other statement sent first ends it (nothing is in
    // it), and so does dropBegunTransaction(), for the end of the loop.
    void commitAndBeginNext();
    void dropBegunTransaction();

    // Prepared statements, each value bound to its ":name".
    Rows read(const QString &sql, const SqlParams &params = {}, bool forwardOnly = false);
    Rows write(const QString &sql, const SqlParams &params = {});
    // A read whose values are secrets (a password): they travel apart from
    // the statement's text, as the protocol's parameters, so that neither
    // the server's log nor any error can show them. The driver's prepared
    // statements write their values into the text they send. Every value
    // goes as text; the rows come whole, every column as text.
    Rows readSecretly(const QString &sql, const SqlParams &params);
    // A statement with no values that cannot be prepared (transaction
    // control, a change of a table's definition): sent as it is.
    void runPlain(const QString &sql);

private:
    QSqlDatabase openDatabase();
    void dropSession(QSqlDatabase &db);
    // A QSqlQuery copied shares its statement and result with the original:
    // the cache and the rows handed out are copies of one prepared
    // statement, on purpose (Qt 6 deprecates the copy as a hint, not a fault).
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    struct Prepared
    {
        QSqlQuery query;
        std::shared_ptr<bool> lent = std::make_shared<bool>(false);   // true while a caller holds its rows
    };
    QT_WARNING_POP
    QSqlQuery prepare(QSqlDatabase &db, const QString &sql, bool forwardOnly);
    bool connectionLost() const;
    Rows run(const QString &sql, const SqlParams &params, bool forwardOnly);
    void applyOptions(QSqlDatabase &db) const;
    void keepBackendPid(QSqlDatabase &db);
    void refuseFailedCommit();
    void commitBeginning(bool next);
    void keepStreamingResult();
    bool execUnlessStopped(QSqlQuery &query, const QString *sql = nullptr);
    [[noreturn]] void raiseFailure(QSqlDatabase &db, const QSqlError &error);
    [[noreturn]] void raiseLost(const QSqlError &error) const;

    QString m_name;
    ConnectionSettings m_settings;
    class WorkProbe *m_probe;
    QHash<QString, Prepared> m_statements;  // by forward-only flag and SQL text
    std::weak_ptr<Rows::Stream> m_streaming;   // the forward-only result still being read, if any
    quint64 m_sessions = 0;
    quint64 m_transactionSession = 0;   // the session of the open transaction, 0 when none is open
    quint64 m_begunAhead = 0;           // the session of a transaction commitAndBeginNext began, 0 when none
    bool m_takenOverUnused = false;     // begin() took it over and no statement has run in it yet
    QList<QSqlQuery> m_retired;   // statements let go inside the open transaction
    std::shared_ptr<StopSignal> m_signal;
};

