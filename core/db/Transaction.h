#pragma once

#include "core/db/PgConnection.h"

// The statements run while it lives take effect together at commit(), or
// not at all: leaving the scope without commit() rolls them back, whatever
// ended it (an error, a stop, a session the server cut).
class Transaction
{
public:
    explicit Transaction(PgConnection &connection) : m_connection(connection) { m_connection.begin(); }
    ~Transaction()
    {
        if (!m_committed)
            m_connection.rollback();
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit()
    {
        m_connection.commit();
        m_committed = true;
    }
    // Commits and begins the transaction the next Transaction on the same
    // connection takes over (PgConnection::commitAndBeginNext).
    void commitAndBeginNext()
    {
        m_connection.commitAndBeginNext();
        m_committed = true;
    }

private:
    PgConnection &m_connection;
    bool m_committed = false;
};
