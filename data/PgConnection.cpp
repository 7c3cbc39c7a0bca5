/*
 * Wraps one named QPSQL connection in Qt's connection registry, opening it lazily before each
 * statement and turning failures into two kinds of error. A setter closes the session only when
 * its value changes, so the next openDatabase() reconnects with the new options. openDatabase()
 * also drops a session whose libpq handle is no longer CONNECTION_OK. run() throws
 * EDatabaseUnavailable when the session is gone and EAppError when the statement itself failed.
 * read() retries once after a cut session; write() does not retry.
 */
#include "PgConnection.h"

#include "EAppError.h"
#include "EDatabaseUnavailable.h"

#include <QSqlDriver>
#include <QSqlError>

#include <libpq-fe.h>

// The server's own text is preferred, then the driver's, then Qt's combined text; the result is
// empty only when all three are.
QString databaseMessage(const QSqlError &error)
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    if (text.isEmpty())
        text = error.text().trimmed();
    return text;
}

PgConnection::PgConnection(QString connectionName, QString database, QString user)
    : m_name(std::move(connectionName)), m_database(std::move(database)), m_user(std::move(user))
{
    QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
}

PgConnection::~PgConnection()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

// A setter closes only on a real change, so setting the same value keeps the open session.
void PgConnection::setServer(const QString &host) { if (host != m_host) { close(); m_host = host; } }
void PgConnection::setPort(int port) { if (port != m_port) { close(); m_port = port; } }
void PgConnection::setDatabase(const QString &name) { if (name != m_database) { close(); m_database = name; } }
void PgConnection::setSslMode(const QString &mode) { if (mode != m_sslMode) { close(); m_sslMode = mode; } }
void PgConnection::setPassword(const QString &password) { if (password != m_password) { close(); m_password = password; } }
void PgConnection::setPassFile(const QString &path) { if (path != m_passFile) { close(); m_passFile = path; } }

void PgConnection::close()
{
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
    db.setHostName(m_host);
    db.setPort(m_port);
    db.setDatabaseName(m_database);
    db.setUserName(m_user);
    db.setPassword(m_password);
    // Values are quoted for libpq's conninfo; none of them come from the operator.
    QStringList options{QStringLiteral("sslmode=") + m_sslMode,
                        QStringLiteral("connect_timeout=") + QString::number(m_connectTimeout),
                        QStringLiteral("application_name=Nolvex")};
    if (!m_passFile.isEmpty())
        options << QStringLiteral("passfile=") + m_passFile;
    // QPSQL takes its libpq options as one string separated by ';'.
    db.setConnectOptions(options.join(QLatin1Char(';')));
}

bool PgConnection::connectionLost() const
{
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (!db.isOpen() || !db.driver())
        return true;
    QVariant handle = db.driver()->handle();
    // A handle that is not a PGconn* cannot be inspected, so the session counts as alive; without
    // it, only a closed database or a missing driver count as lost.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "PGconn*") != 0)
        return false;
    auto *conn = *static_cast<PGconn *const *>(handle.constData());
    return conn == nullptr || PQstatus(conn) != CONNECTION_OK;
}

QSqlDatabase PgConnection::openDatabase()
{
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    // A session the server cut can still report open in Qt; closing it here lets the branch below
    // reconnect.
    if (db.isOpen() && connectionLost())
        db.close();
    if (!db.isOpen()) {
        applyOptions(db);
        if (!db.open()) {
            const QString message = databaseMessage(db.lastError());
            db.close();
            throw EDatabaseUnavailable(message);
        }
    }
    return db;
}

QSqlQuery PgConnection::run(const QString &sql, const QVariantList &params, bool forwardOnly)
{
    QSqlDatabase db = openDatabase();
    QSqlQuery query(db);
    query.setForwardOnly(forwardOnly);
    // A failed prepare is an application error only while the session is up; if the session was
    // lost, control falls through to the lost-session path.
    if (!query.prepare(sql) && !connectionLost())
        throw EAppError(databaseMessage(query.lastError()));
    if (!connectionLost()) {
        for (int i = 0; i < params.size(); ++i)
            query.bindValue(i, params.at(i));
        if (query.exec())
            return query;
    }
    QSqlError error = query.lastError();
    if (connectionLost()) {
        // Closing the dead session lets the next call reconnect.
        db.close();
        throw EDatabaseUnavailable(databaseMessage(error));
    }
    throw EAppError(databaseMessage(error));
}

QSqlQuery PgConnection::read(const QString &sql, const QVariantList &params, bool forwardOnly)
{
    const bool wasOpen = QSqlDatabase::database(m_name, false).isOpen();
    try {
        return run(sql, params, forwardOnly);
    } catch (const EAppError &) {
        // A session that was open before and is gone now was cut by the
        // server: a read is safe to send once more on a fresh connection.
        if (!wasOpen || isConnected())
            throw;
    }
    // Second attempt on a reconnected session; errors from it propagate.
    return run(sql, params, forwardOnly);
}

QSqlQuery PgConnection::write(const QString &sql, const QVariantList &params)
{
    // Writes are not retried, because a cut session may already have applied them.
    return run(sql, params, false);
}
