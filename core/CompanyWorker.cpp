/*
 * Runs one company's unattended run in run(): it builds a fresh AppContext and UnattendedRun,
 * gathers the journal into a Result, and emits finished() only after the context's scope has
 * closed. stop() may come from any thread, and it meets run() through m_run and m_stopAsked under
 * m_mutex.
 */
#include "core/CompanyWorker.h"

#include "core/AppContext.h"

#include <QElapsedTimer>
#include <QTextStream>

CompanyWorker::CompanyWorker(const InstallSettings &settings, TokenLimiters &limiters, QString company,
                             CompanyAddress address, QString user, QString password, bool import,
                             QString applicationTitle)
    : m_settings(settings), m_limiters(limiters), m_company(std::move(company)), m_address(std::move(address)),
      m_user(std::move(user)),
      m_password(std::move(password)), m_import(import), m_applicationTitle(std::move(applicationTitle))
{
}

void CompanyWorker::stop()
{
    const std::lock_guard lock(m_mutex);
    m_stopAsked = true;
    if (m_run)
        m_run->stop();
}

void CompanyWorker::run()
{
    Result result;
    result.company = m_company;
    QElapsedTimer took;
    took.start();
    {
        AppContext context(m_settings, m_limiters);
        connect(&context.engine(), &WorkEngine::callWaiting, this,
                [this](const CallWait &wait) { emit waitingOutBlock(wait.kind == CallWait::Blocked); }, Qt::DirectConnection);
        QTextStream out(&result.output);
        UnattendedRun run(context, out, m_applicationTitle);
        bool begin = false;
        {
            // Checking the stop and registering the run happen under one lock, so a stop() asked
            // earlier makes the run end through stopBeforeBeginning() without logging in.
            const std::lock_guard lock(m_mutex);
            begin = !m_stopAsked;
            if (begin)
                m_run = &run;
        }
        if (begin) {
            result.code = run.run(m_company, m_user, m_password, m_import, m_address);
            // Cleared before run leaves its scope, so a later stop() never reaches a destroyed
            // run.
            const std::lock_guard lock(m_mutex);
            m_run = nullptr;
        } else {
            result.code = run.stopBeforeBeginning(m_company);
        }
        result.how = run.how();
        result.counts = run.counts();
        // Overwrites the kept password once the run has used it.
        m_password.fill(QChar(0));
    }
    result.seconds = double(took.elapsed()) / 1000.0;
    emit finished(result);
}
