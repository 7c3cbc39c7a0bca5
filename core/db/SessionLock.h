#pragma once

#include <QString>
#include <QtGlobal>

class PgConnection;

// An advisory lock that one session of a connection holds: the company's
// run lock, the round's lock and its claims of companies. The keys are
// Nolvex's own, each written here once.
//
// The lock is the session's: a session the server cut let it go. So the
// lock counts as held only while the session that took it is the
// connection's open one; on a session opened since, it is not held until
// taken again. Every statement runs on the connection's thread.
class SessionLock
{
public:
    static constexpr qint64 retrievalKey = 0x4E4F4C5645580001;   // "NOLVEX", 1: one retrieval per company at a time
    static constexpr qint64 roundKey = 0x4E4F4C5645580002;       // "NOLVEX", 2: the round of all companies
    static constexpr qint64 writeBackKey = 0x4E4F4C5645580003;   // "NOLVEX", 3: one write-back to the shop per company at a time
    // A run of the round at work, held by its registry session: "NOLV" and
    // the session's server process id (never as high as the keys above'
    // low half), so that a run done may wait for that one to end.
    static qint64 roundRunKey(qint64 serverPid) { return qint64(0x4E4F4C5600000000) | (serverPid & 0xFFFFFFFF); }
    // A company's claim in a round: the server's 64-bit hash of this and the name.
    static QString claimPrefix() { return QStringLiteral("nolvex round: "); }

    enum class Mode { Exclusive, Shared };
    SessionLock(PgConnection &connection, qint64 key, Mode mode = Mode::Exclusive);
    // On the server's hash of the text.
    SessionLock(PgConnection &connection, QString text);
    // Lets the lock go if this session still holds it.
    ~SessionLock();
    SessionLock(const SessionLock &) = delete;
    SessionLock &operator=(const SessionLock &) = delete;

    // Takes the lock if it is free; true when taken.
    bool tryTake();
    // Waits for the lock (no longer than the connection's lock time-out).
    void take();
    // Waits for the lock no longer than ms, asleep on the server until it
    // comes free; false when the time ran out first.
    bool takeWithin(qint64 ms);
    // Has the server look, every second while a statement of the
    // connection's session runs, whether this client is still there: a lock
    // awaited by a session abandoned at a stop then ends on the server too,
    // and what that session held goes with it. False where the server
    // cannot (before PostgreSQL 14; a system without the check): a stop
    // must then have the server cancel the wait.
    static bool watchForAbandon(PgConnection &connection);
    bool held() const;
    // A lock once taken and not released is held on the session open now:
    // on a session opened since the one that took it, it is taken again.
    // False when it cannot be (another session has it now), or was never taken.
    bool keep();
    void release();
    // Leaves the lock to the session: it goes when the session ends, and
    // this object no longer lets it go.
    void leaveToSession() { m_session = 0; }

private:
    QString keySql() const;
    void taken();

    PgConnection &m_connection;
    qint64 m_key = 0;
    QString m_text;
    Mode m_mode;
    quint64 m_session = 0;   // the connection's session that took it; 0 when not taken
    bool m_kept = false;     // taken, and not released since
};
