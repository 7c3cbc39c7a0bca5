#pragma once

#include <QDate>
#include <QString>

// Two logged invoices whose ERP key (date, type, the last 15 characters of
// the number) is the same: the ERP keeps one document for both.
struct ErpKeyPair
{
    qint64 idDoc;
    QString number;
    qint64 otherIdDoc;
    QString otherNumber;
    QDate date;
    QString orderId;   // the first invoice's, as its JSON names it
};
