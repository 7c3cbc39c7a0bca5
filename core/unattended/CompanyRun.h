#pragma once

#include "core/unattended/UnattendedRun.h"
#include "core/common/StopToken.h"
#include "core/settings/InstallSettings.h"
#include "core/login/CompanyAddress.h"

#include <QString>

#include <functional>

class TokenLimiters;

// One company of a round, on the thread that runs it: its own login,
// session, connection, engine and journal file, exactly as `--run
// --company` works, its BaseLinker calls waiting at its token's shared
// limiter. Everything it made is gone (its connections closed) when run()
// returns.
class CompanyRun
{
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

    CompanyRun(const InstallSettings &settings, TokenLimiters &limiters, QString company, CompanyAddress address,
                  QString user, QString password, bool import, QString applicationTitle);

    // The run, stopped by stop: at a page's end, or before it begins.
    // waitingOutBlock is told, from this thread, when the company waits out
    // a blocked token (true) and when it no longer does (false).
    Result run(const StopToken &stop, const std::function<void(bool waiting)> &waitingOutBlock);

private:
    const InstallSettings &m_settings;
    TokenLimiters &m_limiters;
    const QString m_company;
    const CompanyAddress m_address;
    const QString m_user;
    QString m_password;
    const bool m_import;
    const QString m_applicationTitle;
};
