/*
 * Builds the long-lived objects from one copy of the settings, with BaseLinker calls waiting at
 * either the context's own limiter or a shared per-token one.
 */
#include "core/unattended/AppContext.h"

// Members initialize in declaration order, so m_limiter exists before its address goes into
// m_baseLinker, and m_engine comes last.
AppContext::AppContext(const InstallSettings &settings)
    : m_settings(settings),
      m_databases(settings),
      m_limiter(settings.requestsPerMinute, RequestLimiter::minuteMs),
      m_baseLinker(settings.baseLinkerOptions(&m_limiter)),
      m_policy(settings.retrievalPolicy()),
      m_engine(m_baseLinker, m_policy)
{
}

static BaseLinkerOptions sharedBy(const InstallSettings &settings, RequestLimiter *own, TokenLimiters &shared)
{
    BaseLinkerOptions options = settings.baseLinkerOptions(own);
    // Captures shared by reference, so the TokenLimiters must outlive this context.
    options.limiterForToken = [&shared](const QString &token) { return shared.forToken(token); };
    return options;
}

AppContext::AppContext(const InstallSettings &settings, TokenLimiters &shared)
    : m_settings(settings),
      m_databases(settings),
      m_limiter(settings.requestsPerMinute, RequestLimiter::minuteMs),
      m_baseLinker(sharedBy(settings, &m_limiter, shared)),
      m_policy(settings.retrievalPolicy()),
      m_engine(m_baseLinker, m_policy)
{
}
