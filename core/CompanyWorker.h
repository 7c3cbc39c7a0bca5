#pragma once

#include "core/UnattendedRun.h"
#include "core/db/InstallSettings.h"
#include "core/login/CompanyAddress.h"

#include <QObject>
#include <QString>

#include <mutex>

class TokenLimiters;

// One company of a round, on a thread of its own: its own login, session,
// connections, engine and journal file, exactly as `--run --company` works,
// its BaseLinker calls waiting at its token's shared limiter. Everything it
// made is gone (connections closed) when finished() is emitted.
class CompanyWorker : public QObject
{
    Q_OBJECT
public:
    struct Result
    {
        QString company;
        int code = 0;
        QString how;                 // the end line's account of the run
        UnattendedRun::Counts counts;
        double seconds = 0;
        QString output;              // the journal lines, as --run prints them
    };

    CompanyWorker(const InstallSettings &settings, TokenLimiters &limiters, QString company, CompanyAddress address,
                  QString user, QString password, bool import, QString applicationTitle);

    // From any thread: the run stops at a page's end; one not yet begun does
    // not begin. Asked again until the run has ended, since a stop that
    // comes while the run logs in is not yet the engine's.
    void stop();

public slots:
    void run();

signals:
    void finished(const CompanyWorker::Result &result);
    // From the work's thread: the company waits out a blocked token (true)
    // and no longer (false); meanwhile its place in the round is free.
    void waitingOutBlock(bool waiting);

private:
    const InstallSettings m_settings;
    TokenLimiters &m_limiters;
    const QString m_company;
    const CompanyAddress m_address;
    const QString m_user;
    QString m_password;
    const bool m_import;
    const QString m_applicationTitle;
    std::mutex m_mutex;        // guards m_run and m_stopAsked
    UnattendedRun *m_run = nullptr;
    bool m_stopAsked = false;
};

Q_DECLARE_METATYPE(CompanyWorker::Result)
