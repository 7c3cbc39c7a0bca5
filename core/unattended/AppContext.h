#pragma once

#include "core/baselinker/BaseLinkerOptions.h"
#include "core/baselinker/RequestLimiter.h"
#include "core/baselinker/TokenLimiters.h"
#include "core/db/Databases.h"
#include "core/settings/InstallSettings.h"
#include "core/invoices/RetrievalPolicy.h"
#include "core/invoices/WorkEngine.h"
#include "core/login/Session.h"

// The program's long-lived objects, made once from the installation's
// settings: the databases, the operator's session, the limiter its
// BaseLinker calls wait their turn at (a round's companies wait at their
// token's instead), how BaseLinker is called and how a retrieval run works
// here, and the engine that does the long work. Windows and tools take from
// it what they need, in their constructors; nothing else makes these.
class AppContext
{
public:
    explicit AppContext(const InstallSettings &settings);
    // A company of several worked on at once: its BaseLinker calls wait at
    // the shared limiter of their token, not at one of its own.
    AppContext(const InstallSettings &settings, TokenLimiters &shared);
    AppContext(const AppContext &) = delete;
    AppContext &operator=(const AppContext &) = delete;

    const InstallSettings &settings() const { return m_settings; }
    Databases &databases() { return m_databases; }
    Session &session() { return m_session; }
    RequestLimiter &limiter() { return m_limiter; }
    const BaseLinkerOptions &baseLinkerOptions() const { return m_baseLinker; }
    const RetrievalPolicy &retrievalPolicy() const { return m_policy; }
    WorkEngine &engine() { return m_engine; }

private:
    const InstallSettings m_settings;
    Databases m_databases;
    Session m_session;
    RequestLimiter m_limiter;
    const BaseLinkerOptions m_baseLinker;
    const RetrievalPolicy m_policy;
    WorkEngine m_engine;
};
