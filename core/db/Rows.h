#pragma once

#include <QList>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <memory>

struct StopSignal;

// The result of one statement, the caller's alone. While it lives, the
// connection runs the same statement again on a prepared statement of its
// own; and a result still streaming from the server (forward-only) is read
// to its end and kept here before the connection sends anything else, so no
// later statement takes these rows away. Moves, never copies.
//
// A result streams row by row: the server may end it with an error after
// some rows were sent (a statement time-out, a function raising on one row,
// the connection cut). next() raises that error where the rows end, so no
// reader ever takes the rows before it for the whole result.
class Rows
{
public:
    // What the connection and the rows share while a result streams.
    struct Stream
    {
        QSqlQuery query;
        std::shared_ptr<bool> lent;      // the connection's flag for its cached statement; null for one of its own
        std::shared_ptr<StopSignal> signal;     // the connection's stop, for a cancelled statement
        bool kept = false;               // the rest of the rows were read into rest
        QList<QSqlRecord> rest;
        QSqlError failure;               // how the result ended, when it ended with an error
        qsizetype at = -1;
        // Reads what the server has still to send, before the connection
        // runs another statement; an error that ends it waits in failure.
        void keepTheRest();
        ~Stream();
    };

    Rows() = default;
    explicit Rows(std::shared_ptr<Stream> stream) : m_stream(std::move(stream)) {}

    // Raises the server's error when the result ended with one.
    bool next();
    QVariant value(int column) const
    {
        if (!m_stream)
            return {};
        return m_stream->kept ? current().value(column) : m_stream->query.value(column);
    }
    QVariant value(const QString &name) const
    {
        if (!m_stream)
            return {};
        return m_stream->kept ? current().value(name) : m_stream->query.value(name);
    }
    // The current row with its values (before the first, the columns alone).
    QSqlRecord record() const
    {
        if (!m_stream)
            return {};
        return m_stream->kept && m_stream->at >= 0 ? current() : m_stream->query.record();
    }

private:
    QSqlRecord current() const
    {
        return m_stream->at >= 0 && m_stream->at < m_stream->rest.size() ? m_stream->rest.at(m_stream->at) : QSqlRecord();
    }

    std::shared_ptr<Stream> m_stream;
};

// Raises the exception a failed statement stands for: RunStopped for one
// cancelled, or whose session was abandoned, after a stop;
// DatabaseUnavailable when the session is gone; DatabaseError with its
// SQLSTATE otherwise. The signal is the connection's, when known.
[[noreturn]] void raiseStatementError(const QSqlError &error, const StopSignal *signal);
