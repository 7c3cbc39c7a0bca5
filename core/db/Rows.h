#pragma once

#include <QList>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <memory>

// The result of one statement, the caller's alone. While it lives, the
// connection runs the same statement again on a prepared statement of its
// own; and a result still streaming from the server (forward-only) is read
// to its end and kept here before the connection sends anything else, so no
// later statement takes these rows away. Moves, never copies.
class Rows
{
public:
    // What the connection and the rows share while a result streams.
    struct Stream
    {
        QSqlQuery query;
        std::shared_ptr<bool> lent;      // the connection's flag for its cached statement; null for one of its own
        bool kept = false;               // the rest of the rows were read into rest
        QList<QSqlRecord> rest;
        qsizetype at = -1;
        // Reads what the server has still to send, before the connection
        // runs another statement.
        void keepTheRest()
        {
            if (kept || !query.isActive())
                return;
            while (query.next())
                rest.append(query.record());
            kept = true;
        }
        ~Stream()
        {
            if (lent)
                *lent = false;
        }
    };

    Rows() = default;
    explicit Rows(std::shared_ptr<Stream> stream) : m_stream(std::move(stream)) {}

    bool next()
    {
        if (!m_stream)
            return false;
        if (!m_stream->kept)
            return m_stream->query.next();
        return ++m_stream->at < m_stream->rest.size();
    }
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
    int numRowsAffected() const { return m_stream ? m_stream->query.numRowsAffected() : -1; }
    // For a reader that walks the rows itself at once (the invoice list's
    // model), sending nothing else meanwhile.
    QSqlQuery &query() { return m_stream->query; }

private:
    QSqlRecord current() const
    {
        return m_stream->at >= 0 && m_stream->at < m_stream->rest.size() ? m_stream->rest.at(m_stream->at) : QSqlRecord();
    }

    std::shared_ptr<Stream> m_stream;
};
