/*
 * Builds shared services from install settings: databases, a request limiter, a client using that
 * limiter, a policy and an engine.
 */
#include "core/AppContext.h"

// The limiter's 60,000 ms window makes requestsPerMinute a per-minute cap; the client and engine
// are built from earlier members.
AppContext::AppContext(const InstallSettings &settings)
    : m_databases(settings),
      m_limiter(settings.requestsPerMinute, 60'000),
      m_baseLinker(settings.baseLinkerOptions(&m_limiter)),
      m_policy(settings.retrievalPolicy()),
      m_engine(m_baseLinker, m_policy)
{
}
