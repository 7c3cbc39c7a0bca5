#include "core/db/Databases.h"

// Each instance gets connections of its own, so that several instances
// (one per test, say) never share a session.
Databases::Databases(const DatabaseSettings &settings)
    : company(PgConnection::uniqueName(QStringLiteral("company")), settings.company),
      registry(PgConnection::uniqueName(QStringLiteral("registry")), settings.registry),
      m_settings(settings)
{
}
