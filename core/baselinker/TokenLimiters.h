#pragma once

#include "core/baselinker/RequestLimiter.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>

// One limiter for each BaseLinker token, made when a token is first asked
// for and kept as long as this lives: companies worked on side by side with
// the same token wait at the same limiter, the others not at all. Safe to
// use from any thread.
class TokenLimiters
{
public:
    TokenLimiters(int maxRequests, qint64 windowMs);
    TokenLimiters(const TokenLimiters &) = delete;
    TokenLimiters &operator=(const TokenLimiters &) = delete;

    RequestLimiter *forToken(const QString &token);

private:
    const int m_max;
    const qint64 m_windowMs;
    std::mutex m_mutex;   // guards m_limiters; no limiter is waited at under it
    std::map<QString, std::unique_ptr<RequestLimiter>> m_limiters;
};
