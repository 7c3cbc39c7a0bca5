#include "core/invoices/AttentionLog.h"

#include "core/db/PgConnection.h"
#include "core/invoices/WriteBackLog.h"

using namespace Qt::Literals::StringLiterals;

AttentionLog::AttentionLog(PgConnection &company) : m_company(company) {}

// The order_id an invoice's JSON names, read only from JSON that is an
// object (the log keeps whatever text came): an expression over the log row
// of the given alias.
static QString orderIdOf(const char *alias)
{
    return QStringLiteral("case when left(ltrim(%1.json_doc, E' \\t\\r\\n'), 1) = '{' then %1.json_doc::json->>'order_id' end")
        .arg(QLatin1String(alias));
}

QList<AttentionItem> AttentionLog::needingAttention()
{
    // Each part is served by an index: the refused by the partial index of
    // db/invoice_search.sql (a scan of the log without it), the ones
    // without an order by the one on json_cmd_c, the future ones by the date.
    static const QString sql =
        QStringLiteral("select 0 as motiv, l.id_doc, l.json_doc_nr, l.json_doc_date,\n"
                       "       %1 as order_id,\n"
                       "       l.err_ins_tresk\n"
                       "from log_baselinker_fact l\n"
                       "where l.err_ins_tresk is not null\n"
                       "  and not exists (select 1 from doc where doc.data_doc = l.json_doc_date and doc.tip_doc = l.json_doc_tip\n"
                       "                                     and doc.nr_doc = right(l.json_doc_nr, 15))\n"
                       "union all\n"
                       "select 1, l.id_doc, l.json_doc_nr, l.json_doc_date,\n"
                       "       %1, null\n"
                       "from log_baselinker_fact l\n"
                       "where l.json_cmd_c is null\n"
                       "union all\n"
                       "select 3, l.id_doc, l.json_doc_nr, l.json_doc_date,\n"
                       "       %1, null\n"
                       "from log_baselinker_fact l\n"
                       "where l.json_doc_date > current_date\n"
                       "order by 1, 2 desc")
            .arg(orderIdOf("l"));
    Rows q = m_company.read(sql, {}, true);
    QList<AttentionItem> items;
    while (q.next()) {
        AttentionItem item{AttentionItem::Reason(q.value(0).toInt()), q.value(1).toLongLong(), q.value(2).toString(),
                           q.value(3).toDate(), q.value(4).toString(), q.value(5).toString()};
        if (item.reason == AttentionItem::Reason::OrderPending) {
            // As the retrieval sees it: only a positive whole number names an order.
            bool isNumber = false;
            const qint64 order = item.orderId.trimmed().toLongLong(&isNumber);
            if (!isNumber || order <= 0)
                item.reason = AttentionItem::Reason::NoOrder;
        }
        items.append(item);
    }
    if (WriteBackLog log(m_company); log.tablesExist())
        items += log.failures();
    return items;
}

QList<ErpKeyPair> AttentionLog::invoicesSharingErpKeyAnywhere()
{
    Rows q = m_company.read(QStringLiteral("select count(*), coalesce(max(id_doc), 0) from log_baselinker_fact"), {}, true);
    const QPair<qint64, qint64> now = q.next() ? qMakePair(q.value(0).toLongLong(), q.value(1).toLongLong()) : qMakePair(-1LL, -1LL);
    if (now != m_sharedKeysOf || now.first < 0) {
        m_sharedKeys = invoicesSharingErpKey(QDate(1, 1, 1));
        m_sharedKeysOf = now;
    }
    return m_sharedKeys;
}

QList<ErpKeyPair> AttentionLog::invoicesSharingErpKey(const QDate &from)
{
    // The keys held twice are found first, once, from the narrow index of
    // db/invoice_search.sql where it is (the log's rows are wide); only
    // their invoices are then read.
    static const QString sql =
        QStringLiteral("with cheie as materialized (\n"
                       "    select json_doc_date, json_doc_tip, right(json_doc_nr, 15) as nr\n"
                       "    from log_baselinker_fact where json_doc_date >= :from\n"
                       "    group by 1, 2, 3 having count(*) > 1)\n"
                       "select a.id_doc, a.json_doc_nr, b.id_doc, b.json_doc_nr, a.json_doc_date,\n"
                       "       %1\n"
                       "from cheie\n"
                       "join log_baselinker_fact a on a.json_doc_date = cheie.json_doc_date and a.json_doc_tip = cheie.json_doc_tip\n"
                       "                          and right(a.json_doc_nr, 15) = cheie.nr\n"
                       "join log_baselinker_fact b on b.json_doc_date = cheie.json_doc_date and b.json_doc_tip = cheie.json_doc_tip\n"
                       "                          and right(b.json_doc_nr, 15) = cheie.nr and b.id_doc <> a.id_doc\n"
                       "order by a.id_doc, b.id_doc")
            .arg(orderIdOf("a"));
    Rows q = m_company.read(sql, {{u":from"_s, from}}, true);
    QList<ErpKeyPair> shared;
    while (q.next())
        shared.append({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toLongLong(), q.value(3).toString(),
                      q.value(4).toDate(), q.value(5).toString()});
    return shared;
}
