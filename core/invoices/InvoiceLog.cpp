#include "core/invoices/InvoiceLog.h"
#include "core/invoices/OwnStatementFailed.h"

#include "core/common/AppError.h"
#include "core/db/DatabaseError.h"
#include "core/db/PgConnection.h"
#include "core/db/Transaction.h"
#include "core/invoices/RetrievalLockLost.h"
#include "core/invoices/WriteBackLog.h"

#include <limits>

using namespace Qt::Literals::StringLiterals;

// The ERP's side of a row: the invoice's document and the document's latest
// e-Factura message; and how the document is found.
static const QString erpColumns = QStringLiteral(
    "       doc.data_doc as data_doc_tresk,\n"
    "       doc.tip_doc as tip_doc_tresk,\n"
    "       doc.nr_doc as nr_doc_tresk,\n"
    "       doc.partener,\n"
    "       doc.data_stoc,\n"
    "       doc.da_nu_scazut_total_stoc,\n"
    "       doc.magazie_sursa,\n"
    "       ultim_msg_anaf.msg_tip,\n"
    "       ultim_msg_anaf.msg_index_incarcare");
static const QString docJoin = QStringLiteral(
    "left outer join doc on log_baselinker_fact.json_doc_date = doc.data_doc\n"
    "                   and log_baselinker_fact.json_doc_tip = doc.tip_doc\n"
    "                   and right(log_baselinker_fact.json_doc_nr, 15) = doc.nr_doc\n");

// The order's custom extra field that holds the shop's own document id, as
// a path in an order's JSON.
static const QString extraFieldPath = QStringLiteral("->'custom_extra_fields'->>'24491'");

// %1 joins the latest e-Factura message, %2 chooses the invoices: a date range
// for the list, invoices named by id when their rows are read on their own.
// The buyer, gross total and currency come from one reading of the invoice's
// JSON.
static const QString listSqlTemplate =
    QStringLiteral(
        "select log_baselinker_fact.id_doc,\n"
        "       log_baselinker_fact.json_doc_date,\n"
        "       log_baselinker_fact.json_doc_tip,\n"
        "       log_baselinker_fact.json_doc_nr,\n"
        "       log_baselinker_fact.err_ins_tresk,\n"
        "       log_baselinker_fact.data_log,\n"
        "       log_baselinker_fact.json_doc::json->>'order_id' as order_id,\n"
        "       nullif(json_array_elements(json_cmd_c::json->'orders')::json->>'external_order_id', '') as id_doc_extern_cmd,\n"
        "       nullif(json_array_elements(json_cmd_c::json->'orders')::json->>'order_source', '') as sursa_cmd,\n"
        "       nullif(json_array_elements(json_cmd_c::json->'orders')::json")
    + extraFieldPath
    + QStringLiteral(", '') as id_doc_extra_fields_cmd,\n"
        "       nullif(json_array_elements(json_cmd_c::json->'orders')::json->>'admin_comments', '') as admin_comments_cmd,\n")
    + erpColumns
    + QStringLiteral(
        ",\n"
        "       coalesce(nullif(fact_json.invoice_company, ''), fact_json.invoice_fullname) as cumparator,\n"
        "       fact_json.total_price_brutto as total_brut,\n"
        "       fact_json.currency as moneda,\n"
        "       %3 as scriere_bl\n"
        "from log_baselinker_fact\n")
    + docJoin
    + QStringLiteral(
        "%1\n"
        "%4"
        "left outer join lateral json_to_record(case when left(ltrim(log_baselinker_fact.json_doc, E' \\t\\r\\n'), 1) = '{'\n"
        "                                            then log_baselinker_fact.json_doc::json end)\n"
        "                 as fact_json(invoice_fullname text, invoice_company text, total_price_brutto text, currency text) on true\n"
        "where %2\n"
        "order by log_baselinker_fact.id_doc desc ;");

// The latest e-Factura upload message of each document, found once for the
// whole list.
static const QString latestMessageOfAll = QStringLiteral(
    "left outer join (select distinct on (data_doc_xml, nr_doc_xml) data_doc_xml, nr_doc_xml, msg_id,\n"
    "                        msg_index_incarcare, msg_tip, msg_data_creare\n"
    "                 from anaf_e_fact_msg_toate\n"
    "                 where anaf_e_fact_msg_toate.msg_tip = 'FACTURA TRIMISA'\n"
    "                 order by data_doc_xml, nr_doc_xml, msg_data_creare desc) ultim_msg_anaf\n"
    "             on doc.data_doc = ultim_msg_anaf.data_doc_xml\n"
    "            and doc.tip_doc = 'FactCI'\n"
    "            and doc.nr_doc = ultim_msg_anaf.nr_doc_xml");

// The same message for one document, looked up through the message table's
// index: reading one invoice's rows must not sort every message of the company.
static const QString latestMessageOfOne = QStringLiteral(
    "left outer join lateral (select msg_index_incarcare, msg_tip\n"
    "                         from anaf_e_fact_msg_toate\n"
    "                         where anaf_e_fact_msg_toate.msg_tip = 'FACTURA TRIMISA'\n"
    "                           and anaf_e_fact_msg_toate.data_doc_xml = doc.data_doc\n"
    "                           and anaf_e_fact_msg_toate.nr_doc_xml = doc.nr_doc\n"
    "                           and doc.tip_doc = 'FactCI'\n"
    "                         order by msg_data_creare desc\n"
    "                         limit 1) ultim_msg_anaf on true");

// What the rows say of the write-back to the shop: from Nolvex's table
// when the company database has it (db/write_back.sql), "off" when not.
static const QString writeBackJoin = QStringLiteral(
    "left outer join nolvex_write_back scriere_bl on scriere_bl.id_doc = log_baselinker_fact.id_doc\n");
static const QString writeBackState = WriteBackLog::stateOf(QStringLiteral("scriere_bl"));

static const QString listRange = QStringLiteral("log_baselinker_fact.json_doc_date between :pDataIncep and current_date");
const QString InvoiceLog::listSql = listSqlTemplate.arg(latestMessageOfAll, listRange, WriteBackLog::offState(), QString());
static const QString listWithWriteBackSql = listSqlTemplate.arg(latestMessageOfAll, listRange, writeBackState, writeBackJoin);
// What an import changes of an invoice's rows: its recorded outcome, its
// ERP document and the document's e-Factura message, one row an invoice.
// What the rows take from the invoice's JSON stays as listed.
static QString erpStateOf(const QString &writeBack, const QString &joins)
{
    return QStringLiteral("select log_baselinker_fact.id_doc,\n"
                          "       log_baselinker_fact.err_ins_tresk,\n")
        + erpColumns + QStringLiteral(",\n       ") + writeBack + QStringLiteral(" as scriere_bl")
        + QStringLiteral("\nfrom log_baselinker_fact\n") + docJoin + latestMessageOfOne + QStringLiteral("\n") + joins
        + QStringLiteral("where log_baselinker_fact.id_doc = :pIdDoc ;");
}
static const QString erpStateSql = erpStateOf(WriteBackLog::offState(), QString());
static const QString erpStateWithWriteBackSql = erpStateOf(writeBackState, writeBackJoin);
// The outcome written, and the invoice's ERP state read with it: within the
// statement the name log_baselinker_fact stands for the updated row.
static const QString saveOutcomeHead =
    QStringLiteral("with log_baselinker_fact as (update log_baselinker_fact set err_ins_tresk = :err_ins_tresk\n"
                   "                             where id_doc = :id_doc returning *)");
static const QString saveOutcomeSql = saveOutcomeHead + QStringLiteral("\n") + erpStateSql;
// With write-back on, the row of what is to be written goes in the same
// statement (and so in the import's transaction): the outcome is never
// recorded without it.
static const QString saveOutcomeWithWriteBackSql =
    saveOutcomeHead + QStringLiteral(",\n") + WriteBackLog::queueFor(QStringLiteral("scriere_bl_noua")) + QStringLiteral("\n")
    + erpStateOf(QStringLiteral("coalesce(scriere_bl_noua.stare, ") + writeBackState + QStringLiteral(")"),
                 writeBackJoin + QStringLiteral("left outer join scriere_bl_noua on true\n"));

static const QString singleRowSql = QStringLiteral("select id_doc, json_doc, json_cmd_c, err_ins_tresk\n"
                                                   "from log_baselinker_fact\n"
                                                   "where id_doc = :id_doc ;");

InvoiceLog::InvoiceLog(PgConnection &company) : m_company(company) {}

Rows InvoiceLog::list(const QDate &from)
{
    return m_company.read(hasWriteBackTables(true) ? listWithWriteBackSql : listSql, {{u":pDataIncep"_s, from}}, true);
}

bool InvoiceLog::hasWriteBackTables(bool askAgain)
{
    if (askAgain || !m_writeBackTables)
        m_writeBackTables = WriteBackLog(m_company).tablesExist();
    return *m_writeBackTables;
}

QList<qint64> InvoiceLog::newestListedIds(const QDate &from, int limit)
{
    static const QString sql = QStringLiteral("select id_doc from log_baselinker_fact\n"
                                              "where json_doc_date between :pDataIncep and current_date\n"
                                              "order by id_doc desc limit :pLimit ;");
    Rows rows = m_company.read(sql, {{u":pDataIncep"_s, from}, {u":pLimit"_s, limit}}, true);
    QList<qint64> ids;
    while (rows.next())
        ids << rows.value(0).toLongLong();
    return ids;
}

QList<qint64> InvoiceLog::listedInvoiceIds(const QDate &from)
{
    Rows rows = list(from);
    QList<qint64> ids;
    while (rows.next()) {
        const qint64 id = rows.value(0).toLongLong();
        if (ids.isEmpty() || ids.last() != id)
            ids << id;
    }
    return ids;
}

int InvoiceLog::countWithoutOrder(const QDate &from)
{
    static const QString sql = QStringLiteral("select count(*) from log_baselinker_fact\n"
                                              "where json_cmd_c is null and json_doc_date between :pDataIncep and current_date ;");
    Rows rows = m_company.read(sql, {{u":pDataIncep"_s, from}}, true);
    if (!rows.next())
        throw AppError(QStringLiteral("Numarul facturilor fara comanda nu a venit de la baza de date."));
    return rows.value(0).toInt();
}

Rows InvoiceLog::erpStateOf(qint64 idDoc)
{
    return m_company.read(hasWriteBackTables() ? erpStateWithWriteBackSql : erpStateSql, {{u":pIdDoc"_s, idDoc}}, true);
}

static const QString rowsOfRange = QStringLiteral("log_baselinker_fact.id_doc = any(cast(:pIduri as bigint[]))");
static const QString rowsOfSql = listSqlTemplate.arg(latestMessageOfOne, rowsOfRange, WriteBackLog::offState(), QString());
static const QString rowsOfWithWriteBackSql = listSqlTemplate.arg(latestMessageOfOne, rowsOfRange, writeBackState, writeBackJoin);

// The text searched for anywhere in the search function's text: the
// pattern characters of LIKE are taken as themselves.
static QString containsPattern(const QString &text)
{
    QString escaped;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

FoundInvoices InvoiceLog::findInvoices(const QString &text, int limit)
{
    // PostgreSQL's text holds no NUL: sent, it would come back as an
    // encoding error that names no cause.
    if (text.contains(QChar(0)))
        throw AppError(QStringLiteral("Textul cautat contine caracterul nul (\\0), care nu apare in nicio factura; "
                                      "stergeti-l si cautati din nou."));
    // The index answers a text by its runs of three letters or digits: a
    // text without one (punctuation, signs) would test every invoice of the
    // log, and a very long one would weigh hundreds of runs; both are
    // refused before anything is sent.
    if (text.size() > searchMaxLength)
        throw AppError(QStringLiteral("Textul cautat are %1 de caractere; cautati cel mult %2 (o parte din numar, nume "
                                      "sau id de comanda ajunge).").arg(QString::number(text.size()), QString::number(searchMaxLength)));
    int run = 0;
    int longest = 0;
    for (const QChar c : text) {
        run = c.isLetterOrNumber() ? run + 1 : 0;
        longest = qMax(longest, run);
    }
    if (longest < 3)
        throw AppError(QStringLiteral("Cautarea are nevoie de cel putin 3 litere sau cifre una dupa alta (din numar, nume "
                                      "sau id de comanda); \u00ab%1\u00bb nu are.").arg(text));
    // The matches come from the search index, at most searchScanLimit of
    // them, before the newest go first: ordering by id_doc first would tempt
    // the planner to walk the whole log by its key and test each invoice,
    // and each test reads the invoice's JSON. A text that most invoices hold
    // thus costs a bounded number of tests.
    static const QString sql = QStringLiteral(
        "with gasite as materialized (\n"
        "    select id_doc, json_cmd_c is not null as are_comanda\n"
        "    from log_baselinker_fact\n"
        "    where o_baselinker_fact_cautare(json_doc_nr, json_doc, json_cmd_c) ilike :pText escape '\\'\n"
        "    limit :pScan)\n"
        "select id_doc, are_comanda, count(*) over () as gasite from gasite order by id_doc desc limit :pLimit ;");
    Rows q;
    try {
        q = m_company.read(sql, {{u":pText"_s, containsPattern(text)}, {u":pScan"_s, searchScanLimit}, {u":pLimit"_s, limit}}, true);
    } catch (const DatabaseError &e) {
        if (e.sqlState() == QLatin1String("42883"))   // undefined function
            throw AppError(QStringLiteral("Cautarea in toate facturile nu este pregatita in baza de date a firmei: "
                                          "administratorul trebuie sa ruleze o data db/invoice_search.sql "
                                          "(vezi docs/install.md)."));
        throw;
    }
    Found found;
    while (q.next()) {
        found.newest.append({q.value(0).toLongLong(), q.value(1).toBool()});
        found.matched = q.value(2).toInt();
    }
    found.allMatched = found.matched < searchScanLimit;
    return found;
}

Rows InvoiceLog::rowsOf(const QList<qint64> &ids)
{
    QStringList numbers;
    numbers.reserve(ids.size());
    for (const qint64 id : ids)
        numbers << QString::number(id);
    return m_company.read(hasWriteBackTables(true) ? rowsOfWithWriteBackSql : rowsOfSql, {{u":pIduri"_s, QLatin1Char('{') + numbers.join(QLatin1Char(',')) + QLatin1Char('}')}}, true);
}

// The order_id an invoice's JSON names, read only from JSON that is an
// object (the log keeps whatever text came): an expression over the log row
// of the given alias.
static QString orderIdOf(const char *alias)
{
    return QStringLiteral("case when left(ltrim(%1.json_doc, E' \\t\\r\\n'), 1) = '{' then %1.json_doc::json->>'order_id' end")
        .arg(QLatin1String(alias));
}

QList<AttentionItem> InvoiceLog::needingAttention()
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
        AttentionItem item{Attention(q.value(0).toInt()), q.value(1).toLongLong(), q.value(2).toString(),
                           q.value(3).toDate(), q.value(4).toString(), q.value(5).toString()};
        if (item.reason == Attention::OrderPending) {
            // As the retrieval sees it: only a positive whole number names an order.
            bool isNumber = false;
            const qint64 order = item.orderId.trimmed().toLongLong(&isNumber);
            if (!isNumber || order <= 0)
                item.reason = Attention::NoOrder;
        }
        items.append(item);
    }
    if (hasWriteBackTables(true))
        items += WriteBackLog(m_company).failures();
    return items;
}

QString InvoiceLog::invoiceJson(qint64 idDoc)
{
    Rows q = m_company.read(singleRowSql, {{u":id_doc"_s, idDoc}}, true);
    return q.next() ? q.value(QStringLiteral("json_doc")).toString() : QString();
}

QString InvoiceLog::orderJson(qint64 idDoc)
{
    Rows q = m_company.read(singleRowSql, {{u":id_doc"_s, idDoc}}, true);
    return q.next() ? q.value(QStringLiteral("json_cmd_c")).toString() : QString();
}

bool InvoiceLog::tryLockRetrieval()
{
    m_holdsRetrievalLock = m_runLock.tryTake();
    return m_holdsRetrievalLock;
}

void InvoiceLog::unlockRetrieval()
{
    m_holdsRetrievalLock = false;
    m_runLock.release();
}

void InvoiceLog::keepRetrievalLock()
{
    if (!m_holdsRetrievalLock || m_runLock.held())
        return;
    if (!m_runLock.tryTake()) {
        m_holdsRetrievalLock = false;
        throw RetrievalLockLost(QStringLiteral("Legatura cu baza de date s-a refacut, dar intre timp a pornit alta preluare "
                                               "din BaseLinker pentru aceasta firma; aceasta preluare se opreste aici, ca "
                                               "cererile catre BaseLinker sa nu se dubleze."));
    }
}

std::optional<BaseLinkerEndpoint> InvoiceLog::endpoint()
{
    Rows q = m_company.read(QStringLiteral("select * from config_baselinker ;"), {}, true);
    if (!q.next())
        return std::nullopt;
    return BaseLinkerEndpoint{q.value(QStringLiteral("base_url")).toString(), q.value(QStringLiteral("token")).toString()};
}

std::optional<QDate> InvoiceLog::latestInvoiceDate(const QDate &notAfter)
{
    Rows q = m_company.read(QStringLiteral("select max(json_doc_date) as json_doc_date_max\n"
                                                "from log_baselinker_fact\n"
                                                "where json_doc_date <= :today ;"),
                                 {{u":today"_s, notAfter}}, true);
    if (!q.next() || q.value(0).isNull())
        return std::nullopt;
    return q.value(0).toDate();
}

QList<InvoiceLog::DatedInvoice> InvoiceLog::invoicesAfter(const QDate &day, int limit)
{
    Rows q = m_company.read(QStringLiteral("select id_doc, json_doc_nr, json_doc_date from log_baselinker_fact\n"
                                                "where json_doc_date > :day order by id_doc limit :limit"),
                                 {{u":day"_s, day}, {u":limit"_s, limit}}, true);
    QList<DatedInvoice> found;
    while (q.next())
        found.append({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toDate()});
    return found;
}

int InvoiceLog::logInvoicePage(const QString &reply)
{
    keepRetrievalLock();
    Rows q = m_company.write(QStringLiteral("SELECT o_baselinker_fact_log_ins(:pjson) as pnrfactinslog"), {{u":pjson"_s, reply}});
    return q.next() ? q.value(0).toInt() : 0;
}

QList<InvoiceLog::PendingOrder> InvoiceLog::pendingOrders(int sliceSize)
{
    // Each slice takes the next invoices without an order reply by id alone,
    // and reads the order_id out of the JSON of those only: a statement
    // never parses the whole log, whatever plan the server picks for it.
    QList<PendingOrder> pending;
    qint64 after = std::numeric_limits<qint64>::min();
    for (;;) {
        Rows q = m_company.read(QStringLiteral("select id_doc, json_doc_date, json_doc_tip, json_doc_nr,\n"
                                                    "       log_baselinker_fact.json_doc::json->>'order_id' as order_id,\n"
                                                    "       json_cmd_c\n"
                                                    "from (select * from log_baselinker_fact\n"
                                                    "      where json_cmd_c is null and id_doc > :after\n"
                                                    "      order by id_doc limit :slice) log_baselinker_fact\n"
                                                    "order by id_doc ;"),
                                     {{u":after"_s, after}, {u":slice"_s, sliceSize}}, true);
        int read = 0;
        while (q.next()) {
            ++read;
            after = q.value(0).toLongLong();
            if (!q.value(4).isNull())
                pending.append({after, q.value(4).toString(), q.value(1).toDate()});
        }
        if (read < sliceSize)
            return pending;
    }
}

void InvoiceLog::saveOrder(qint64 idDoc, const QString &reply)
{
    // Stored only when the list's expressions can read it: a reply they
    // refuse (a \u0000 escape in a listed field, say) would break the list
    // for every invoice. The database refuses the update instead.
    keepRetrievalLock();
    static const QString sql = QStringLiteral("update log_baselinker_fact set json_cmd_c = :json_cmd_c\n"
                                              "where id_doc = :id_doc\n"
                                              "  and (select count(nullif(e::json->>'external_order_id', '')) + count(nullif(e::json->>'order_source', ''))\n"
                                              "            + count(nullif(e::json")
                               + extraFieldPath
                               + QStringLiteral(", ''))\n"
                                                "            + count(nullif(e::json->>'admin_comments', ''))\n"
                                                "       from json_array_elements(:json_cmd_c_read::json->'orders') e) >= 0");
    m_company.write(sql,
                    {{u":json_cmd_c"_s, reply}, {u":id_doc"_s, idDoc}, {u":json_cmd_c_read"_s, reply}});
}

QMap<QDate, int> InvoiceLog::invoicesPerDay(const QDate &from, const QDate &to)
{
    Rows q = m_company.read(QStringLiteral("select json_doc_date, count(*) from log_baselinker_fact\n"
                                                "where json_doc_date between :from and :to\n"
                                                "group by json_doc_date"),
                                 {{u":from"_s, from}, {u":to"_s, to}}, true);
    QMap<QDate, int> perDay;
    while (q.next())
        perDay.insert(q.value(0).toDate(), q.value(1).toInt());
    return perDay;
}

QList<ErpKeyPair> InvoiceLog::invoicesSharingErpKeyAnywhere()
{
    Rows q = m_company.read(QStringLiteral("select count(*), coalesce(max(id_doc), 0) from log_baselinker_fact"), {}, true);
    const QPair<qint64, qint64> now = q.next() ? qMakePair(q.value(0).toLongLong(), q.value(1).toLongLong()) : qMakePair(-1LL, -1LL);
    if (now != m_sharedKeysOf || now.first < 0) {
        m_sharedKeys = invoicesSharingErpKey(QDate(1, 1, 1));
        m_sharedKeysOf = now;
    }
    return m_sharedKeys;
}

QList<ErpKeyPair> InvoiceLog::invoicesSharingErpKey(const QDate &from)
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

bool InvoiceLog::awaitsImport(qint64 idDoc)
{
    Rows q = m_company.read(
        QStringLiteral("select exists (select 1 from doc\n"
                       "               where doc.data_doc = log_baselinker_fact.json_doc_date\n"
                       "                 and doc.tip_doc = log_baselinker_fact.json_doc_tip\n"
                       "                 and doc.nr_doc = right(log_baselinker_fact.json_doc_nr, 15))\n"
                       "from log_baselinker_fact\n"
                       "where id_doc = :id_doc"),
        {{u":id_doc"_s, idDoc}}, true);
    return q.next() && !q.value(0).toBool();
}

QSet<qint64> InvoiceLog::awaitingImport(const QList<qint64> &ids)
{
    QStringList texts;
    for (const qint64 id : ids)
        texts << QString::number(id);
    Rows q = m_company.read(
        QStringLiteral("select log_baselinker_fact.id_doc\n"
                       "from log_baselinker_fact\n"
                       "where log_baselinker_fact.id_doc = any (cast(:ids as bigint[]))\n"
                       "  and not exists (select 1 from doc\n"
                       "                  where doc.data_doc = log_baselinker_fact.json_doc_date\n"
                       "                    and doc.tip_doc = log_baselinker_fact.json_doc_tip\n"
                       "                    and doc.nr_doc = right(log_baselinker_fact.json_doc_nr, 15))"),
        {{u":ids"_s, QLatin1Char('{') + texts.join(QLatin1Char(',')) + QLatin1Char('}')}}, true);
    QSet<qint64> awaiting;
    while (q.next())
        awaiting.insert(q.value(0).toLongLong());
    return awaiting;
}

void InvoiceLog::importIntoErp(qint64 idDoc, const QString &operatorName)
{
    m_company.write(QStringLiteral("SELECT * FROM o_baselinker_fact_tresk_ins(:piddoc, :pemitent)"), {{u":piddoc"_s, idDoc}, {u":pemitent"_s, operatorName}});
}

Rows InvoiceLog::saveImportOutcome(qint64 idDoc, const QVariant &error)
{
    return m_company.write(hasWriteBackTables() ? saveOutcomeWithWriteBackSql : saveOutcomeSql, {{u":err_ins_tresk"_s, error}, {u":id_doc"_s, idDoc}, {u":pIdDoc"_s, idDoc}});
}

Rows InvoiceLog::importIntoErpAndRecord(qint64 idDoc, const QString &operatorName, const std::function<void()> &between,
                                        bool anotherFollows)
{
    // Asked before the transaction, once: the invoice's transaction holds
    // the ERP's call and its outcome alone.
    hasWriteBackTables();
    Transaction transaction(m_company);
    importIntoErp(idDoc, operatorName);
    if (between)
        between();
    Rows rows;
    try {
        rows = saveImportOutcome(idDoc, QVariant(QMetaType(QMetaType::QString)));
    } catch (const DatabaseError &e) {
        // The ERP took the invoice; what refused is the outcome's record
        // (the write-back's queue with it): the transaction goes back whole.
        throw OwnStatementFailed(QStringLiteral("Rezultatul importului facturii ") + QString::number(idDoc)
                                 + QStringLiteral(" nu s-a putut inregistra (nimic nu s-a importat): ") + e.message());
    }
    if (anotherFollows)
        transaction.commitAndBeginNext();
    else
        transaction.commit();
    return rows;
}

void InvoiceLog::endImportLoop() { m_company.dropBegunTransaction(); }
