#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include "core/db/Rows.h"
#include "core/db/SqlParams.h"

#include <atomic>
#include <memory>
#include <mutex>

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
    PgConnection(QString connectionName, QString database, QString user);
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    // A connection of its own to the same database with the same options,
    // under another name: for another thread, which alone then uses it and
    // opens it on first use.
    std::unique_ptr<PgConnection> twin(const QString &connectionName) const;
    PgConnection &operator=(const PgConnection &) = delete;

    // Changing any of these closes the open session; the next use reconnects.
    void setServer(const QString &host);
    void setPort(int port);
    void setDatabase(const QString &name);
    void setSslMode(const QString &mode);
    void setPassword(const QString &password);
    void setPassFile(const QString &path);
    void setSslRootCert(const QString &path);
    void setChannelBinding(const QString &mode);
    // How long a statement waits for a lock another session holds.
    static constexpr int defaultLockTimeoutMs = 30'000;
    void setLockTimeoutMs(int ms);
    void setConnectTimeout(int seconds);

    QString server() const { return m_host; }
    int port() const { return m_port; }
    QString databaseName() const { return m_database; }
    QString sslMode() const { return m_sslMode; }
    int connectTimeout() const { return m_connectTimeout; }
    QString connectionName() const { return m_name; }

    bool isConnected() const;
    void close();
    // Counts the sessions opened so far: a change tells that the server's
    // session, and whatever it held (advisory locks, settings), is a new one.
    quint64 sessionNumber() const { return m_sessions; }

    // From any thread: the statement running now is cancelled by the server
    // and raises RunStopped, as does any later one the cancel reaches; the
    // work's own checks of its stop see to the rest. For a stop asked for
    // while the work waits on the database.
    void cancelForStop();

    // Prepared statements, each value bound to its ":name".
    Rows read(const QString &sql, const SqlParams &params = {}, bool forwardOnly = false);
    Rows write(const QString &sql, const SqlParams &params = {});

private:
    QSqlDatabase openDatabase();
    void dropSession(QSqlDatabase &db);
    struct Prepared
    {
        QSqlQuery query;
        std::shared_ptr<bool> lent = std::make_shared<bool>(false);   // true while a caller holds its rows
    };
    QSqlQuery prepare(QSqlDatabase &db, const QString &sql, bool forwardOnly);
    bool connectionLost() const;
    Rows run(const QString &sql, const SqlParams &params, bool forwardOnly);
    void applyOptions(QSqlDatabase &db) const;
    void keepCancelKey(QSqlDatabase &db);
    void dropCancelKey();

    QString m_name;
    QString m_host = QStringLiteral("localhost");
    int m_port = 5432;
    QString m_database;
    QString m_user;
    QString m_password;
    QString m_passFile;
    QString m_sslRootCert;
    QString m_channelBinding;
    int m_lockTimeoutMs = defaultLockTimeoutMs;
    QString m_sslMode = QStringLiteral("require");
    int m_connectTimeout = 15;
    QHash<QString, Prepared> m_statements;  // by forward-only flag and SQL text
    std::weak_ptr<Rows::Stream> m_streaming;   // the forward-only result still being read, if any
    quint64 m_sessions = 0;
    // The open session's cancel key (libpq's PGcancel), used from other
    // threads under the mutex.
    std::mutex m_cancelMutex;
    void *m_cancelKey = nullptr;
    std::atomic_bool m_stopped{false};
};

// The database's own message of a failed statement or connection.
QString databaseMessage(const class QSqlError &error);
