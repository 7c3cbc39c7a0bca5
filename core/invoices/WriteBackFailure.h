#pragma once

#include <QString>
#include <QtGlobal>

class AppError;

// Why a write to the shop failed, in words an operator can act on, and
// whether trying again can help on its own. BaseLinker's own message
// follows, whole, with its code.
struct WriteBackFailure
{
    QString reason;
    // The shop refuses it for good (the order deleted, a status or field
    // it does not have, a token it does not know): the next tries fail
    // alike until someone acts. Otherwise it passes (BaseLinker down or
    // not answering, a blocked token).
    bool lasting = false;

    // The failure of a call for part ("statusul 5") of the order.
    static WriteBackFailure of(const AppError &error, qint64 orderId, const QString &part);
};
