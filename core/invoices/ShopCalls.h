#pragma once

#include "core/baselinker/BaseLinkerEndpoint.h"
#include "core/baselinker/BaseLinkerOptions.h"
#include "core/invoices/RetrievalPolicy.h"

#include <QString>

#include <memory>
#include <optional>

class BaseLinkerClient;
class PgConnection;
class RetrievalObserver;

// A job's way to the company's shop, made once for the job: BaseLinker at
// the company's endpoint (config_baselinker, read at the first need), each
// call waiting its turn at the limiter of the company's token (shared by
// every company with that token), a token blocked for a short while waited
// out, the job's stop, and what a call waits for told to the observer. The
// retrieval and the write-back of a job go through the same.
class ShopCalls
{
public:
    ShopCalls(PgConnection &company, BaseLinkerOptions options, RetrievalPolicy policy, RetrievalObserver &observer);
    ~ShopCalls();
    ShopCalls(const ShopCalls &) = delete;
    ShopCalls &operator=(const ShopCalls &) = delete;

    // Raises when the company has no endpoint configured.
    const BaseLinkerEndpoint &endpoint();
    // The job's client, for work named in the journal while a blocked
    // token is waited out ("preluarea").
    BaseLinkerClient &client(const QString &work);

private:
    bool waitOutBlock(const QDateTime &until);

    PgConnection &m_company;
    BaseLinkerOptions m_options;
    const RetrievalPolicy m_policy;
    RetrievalObserver &m_observer;
    std::optional<BaseLinkerEndpoint> m_endpoint;
    std::unique_ptr<BaseLinkerClient> m_client;
    QString m_work;
};
