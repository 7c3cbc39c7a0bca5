#pragma once

#include "core/common/AppError.h"

#include <QDateTime>
#include <QString>

// An ERROR status reported by BaseLinker inside a well-formed reply.
class BaseLinkerError : public AppError
{
public:
    BaseLinkerError(const QString &message, QString errorCode, QDateTime blockedUntil = {}, QString answer = {}, QString shopMessage = {})
        : AppError(message), m_errorCode(std::move(errorCode)), m_blockedUntil(std::move(blockedUntil)), m_answer(std::move(answer)),
          m_shopMessage(std::move(shopMessage)) {}
    const QString &errorCode() const { return m_errorCode; }
    // BaseLinker's error_message, whole ("Order 700313 not found").
    const QString &shopMessage() const { return m_shopMessage; }
    // The reply as BaseLinker sent it, whole.
    const QString &answer() const { return m_answer; }
    // The token (or account) is blocked: further calls only prolong the block.
    bool tokenBlocked() const;
    // Until when, as BaseLinker says ("token blocked until 2022-05-03
    // 17:15:34", local time); invalid when it does not say.
    const QDateTime &blockedUntil() const { return m_blockedUntil; }

private:
    QString m_errorCode;
    QDateTime m_blockedUntil;
    QString m_answer;
    QString m_shopMessage;
};
