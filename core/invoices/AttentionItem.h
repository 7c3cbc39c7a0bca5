#pragma once

#include <QDate>
#include <QMetaType>
#include <QString>

// A logged invoice that is not done, and why: refused by the ERP and still
// without a document, order not fetched yet, no order at all (order_id
// missing, 0 or not a number), dated after today, its write-back to the
// shop failed or given up.
struct AttentionItem
{
    enum class Reason { Refused, OrderPending, NoOrder, FutureDate, WriteBackFailed, WriteBackGivenUp };
    Reason reason;
    qint64 idDoc;
    QString number;
    QDate date;
    QString orderId;
    QString detail;   // the ERP's refusal for a refused invoice, BaseLinker's for a failed write-back
};
