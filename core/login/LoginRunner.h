#pragma once

#include "core/common/JobThread.h"
#include "core/login/LoginOutcome.h"

#include <QObject>

#include <exception>

class Databases;
struct Session;

// The login's checks on a thread of their own, so that the dialog goes on
// answering while a registry or a company database takes its time. When it
// has ended, the program's company connection points where the checks left
// it (at the company the registry named) and the session names the company
// typed; a login that went through fills the rest of the session. One that
// was cancelled changes nothing. Connect before starting.
class LoginRunner : public QObject
{
    Q_OBJECT
public:
    LoginRunner(Databases &databases, Session &session, QObject *parent = nullptr);
    // Waits for a login in progress.
    ~LoginRunner() override;

    // Returns the job's number; finished() names it.
    quint64 start(const QString &company, const QString &user, const QString &password, const QString &applicationTitle);
    // The login in progress, if any, ends without changing anything; no
    // finished() comes for it.
    void cancel();
    bool isRunning() const { return m_running != 0; }

signals:
    // error is null when the login went through.
    void finished(quint64 job, std::exception_ptr error);

private:
    void ended(const LoginOutcome &outcome);

    Databases &m_databases;
    Session &m_session;
    quint64 m_running = 0;   // the job wanted, 0 when none
    JobThread m_thread;      // last: ends, its login waited for, first
};
