#pragma once

#include "core/invoices/AttentionItem.h"
#include "core/invoices/ErpKeyPair.h"

#include <QDate>
#include <QList>
#include <QPair>

class PgConnection;

// What of the invoice log needs a person: every statement that finds it.
class AttentionLog
{
public:
    explicit AttentionLog(PgConnection &company);

    // Every logged invoice that is not done, with why: refused by the ERP
    // and still without a document, order not fetched yet, no order at all
    // (order_id missing, 0 or not a number), dated after today, and a
    // write-back that failed. Invoices sharing an ERP key come from
    // invoicesSharingErpKey.
    QList<AttentionItem> needingAttention();

    // Logged invoices from a date on whose ERP key (date, type, the last 15
    // characters of the number) another logged invoice shares: the ERP keeps
    // one document for both. Each pair comes once from each side.
    QList<ErpKeyPair> invoicesSharingErpKey(const QDate &from);
    // The same over the whole log. Invoices are only ever added to the log,
    // and their date, type and number never change: the pairs are read again
    // only when the log's count or newest invoice has changed since.
    QList<ErpKeyPair> invoicesSharingErpKeyAnywhere();

private:
    PgConnection &m_company;
    QPair<qint64, qint64> m_sharedKeysOf{-1, -1};   // the log's count and newest id when m_sharedKeys was read
    QList<ErpKeyPair> m_sharedKeys;
};
