/*
 * Returns one limiter per token, built with the shared limit and window the first time that token
 * is asked for.
 */
#include "core/baselinker/TokenLimiters.h"

TokenLimiters::TokenLimiters(int maxRequests, qint64 windowMs) : m_max(maxRequests), m_windowMs(windowMs) {}

RequestLimiter *TokenLimiters::forToken(const QString &token)
{
    const std::lock_guard lock(m_mutex);
    // An unseen token gets an empty entry here, filled just below while the lock is still held.
    std::unique_ptr<RequestLimiter> &limiter = m_limiters[token];
    if (!limiter)
        limiter = std::make_unique<RequestLimiter>(m_max, m_windowMs);
    return limiter.get();
}
