/*
 * Runs one company's unattended retrieval on the calling thread, inside its own AppContext, and
 * returns its code, counts, account and timing. The journal lines go into the result's output
 * string. The context, stream and run live in an inner scope, so all of them are destroyed before
 * the elapsed time is read. The stored password is overwritten with zeros once the run ends.
 */
#include "core/unattended/CompanyRun.h"

#include "core/unattended/AppContext.h"

#include <QElapsedTimer>
#include <QTextStream>

CompanyRun::CompanyRun(const InstallSettings &settings, TokenLimiters &limiters, QString company,
                             CompanyAddress address, QString user, QString password, bool import,
                             QString applicationTitle)
    : m_settings(settings), m_limiters(limiters), m_company(std::move(company)), m_address(std::move(address)),
      m_user(std::move(user)), m_password(std::move(password)), m_import(import),
      m_applicationTitle(std::move(applicationTitle))
{
}

CompanyRun::Result CompanyRun::run(const StopToken &stop, const std::function<void(bool)> &waitingOutBlock)
{
    Result result;
    result.company = m_company;
    QElapsedTimer took;
    took.start();
    {
        AppContext context(m_settings, m_limiters);
        QObject::connect(&context.engine(), &WorkEngine::callWaiting, &context.engine(),
                         [&](const CallWait &wait) { waitingOutBlock(wait.kind == CallWait::Blocked); }, Qt::DirectConnection);
        QTextStream out(&result.output);
        UnattendedRun run(context, out, m_applicationTitle, stop);
        result.code = stop.isStopped() ? run.stopBeforeBeginning(m_company)
                                       : run.run(m_company, m_user, m_password, m_import, m_address);
        result.how = run.how();
        result.counts = run.counts();
        m_password.fill(QChar(0));
    }
    result.seconds = double(took.elapsed()) / 1000.0;
    return result;
}
