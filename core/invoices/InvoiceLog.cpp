/*
 * Reads and writes the company's invoice log, log_baselinker_fact, through one PgConnection: the
 * list and single rows, counts, a text search, order replies for the retrieval, and the ERP import
 * with its outcome. Several statements come in two forms, picked by whether the write-back tables
 * exist; that answer is cached in m_writeBackTables. Some callers ask again and others take the
 * cached answer. Retrieval writes check first that the retrieval lock taken by tryLockRetrieval is
 * still held. The import loop calls importIntoErpAndRecord for each invoice and ends with
 * endImportLoop, which drops a transaction begun for a next invoice that was never reached.
 */
#include "core/invoices/InvoiceLog.h"
#include "core/invoices/OwnStatementFailed.h"

#include "core/common/AppError.h"
#include "core/db/DatabaseError.h"
#include "core/db/PgConnection.h"
#include "core/db/Transaction.h"
#include "core/invoices/ListStatements.h"
#include "core/invoices/RetrievalLockLost.h"
#include "core/invoices/WriteBackLog.h"

#include <limits>

using namespace Qt::Literals::StringLiterals;

InvoiceLog::InvoiceLog(PgConnection &company) : m_company(company) {}

Rows InvoiceLog::list(const QDate &from)
{
    // Asks again each time whether the write-back tables exist, so the list matches tables created
    // since the last call. The fresh answer is also cached for erpStateOf and saveImportOutcome.
    return m_company.read(ListStatements::list(hasWriteBackTables(true)), {{u":pDataIncep"_s, from}}, true);
}

bool InvoiceLog::hasWriteBackTables(bool askAgain)
{
    // The optional is empty until it is first asked, so the first call always queries, whatever
    // askAgain says. After that, only askAgain makes it query again.
    if (askAgain || !m_writeBackTables)
        m_writeBackTables = WriteBackLog(m_company).tablesExist();
    return *m_writeBackTables;
}

QList<qint64> InvoiceLog::newestListedIds(const QDate &from, int limit)
{
    // Only invoices dated from the given day through today are taken, newest id first, and at most
    // limit of them.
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
        // Only an id that repeats the one just before it is dropped. This relies on the list
        // putting all rows of one invoice next to each other.
        if (ids.isEmpty() || ids.last() != id)
            ids << id;
    }
    return ids;
}

// An order is named as the retrieval takes it: a whole number above 0.
InvoiceLog::WithoutOrder InvoiceLog::countWithoutOrder(const QDate &from)
{
    // The first count holds order_ids of 1 to 18 digits (after trim) whose value is above 0; the
    // second holds the rest. For example, "0042" counts as an order, while "0", "-5", "12a", a
    // missing key or JSON that is not an object count as without one. Eighteen digits cannot
    // overflow bigint, so the cast never fails.
    static const QString sql = QStringLiteral(
        "select count(*) filter (where coalesce(n.id, 0) > 0), count(*) filter (where coalesce(n.id, 0) <= 0)\n"
        "from log_baselinker_fact l\n"
        "cross join lateral (select case when t.text_id ~ '^[0-9]{1,18}$' then cast(t.text_id as bigint) end as id\n"
        "                    from (select trim(case when left(ltrim(l.json_doc, E' \\t\\r\\n'), 1) = '{'\n"
        "                                           then l.json_doc::json->>'order_id' end) as text_id) t) n\n"
        "where l.json_cmd_c is null and l.json_doc_date between :pDataIncep and current_date ;");
    Rows rows = m_company.read(sql, {{u":pDataIncep"_s, from}}, true);
    // An aggregate without group by always returns one row, so a missing row is treated as an
    // error rather than as zero.
    if (!rows.next())
        throw AppError(QStringLiteral("Numarul facturilor fara comanda nu a venit de la baza de date."));
    return {rows.value(0).toInt(), rows.value(1).toInt()};
}

Rows InvoiceLog::erpStateOf(qint64 idDoc)
{
    // Uses the cached answer about the write-back tables, without asking again, so it costs no
    // extra round trip.
    return m_company.read(ListStatements::erpState(hasWriteBackTables()), {{u":pIdDoc"_s, idDoc}}, true);
}

// The text searched for anywhere in the search function's text: the
// pattern characters of LIKE are taken as themselves.
static QString containsPattern(const QString &text)
{
    // Backslash is the escape character named in the search statement. For example, "a_b%" becomes
    // "%a\_b\%%", so "_" and "%" match only themselves.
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
    // Measures the longest run of letters or digits. "A-12/3" has runs of 1, 2 and 1, so it is
    // refused; "FV123" has a run of 5 and is searched.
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
    // Diacritics aside, as the search objects of today's db/invoice_search.sql
    // compare; with them, as those of its versions before.
    const auto sql = [](const char *where) {
        // The count over () is taken over the materialized matches, so it never exceeds :pScan.
        // The outer order and limit pick the newest of those matches only.
        return QStringLiteral("with gasite as materialized (\n"
                              "    select id_doc, json_cmd_c is not null as are_comanda\n"
                              "    from log_baselinker_fact\n"
                              "    where %1 escape '\\'\n"
                              "    limit :pScan)\n"
                              "select id_doc, are_comanda, count(*) over () as gasite from gasite order by id_doc desc limit :pLimit ;")
            .arg(QLatin1String(where));
    };
    static const QString withoutDiacritics = sql("o_baselinker_fara_diacritice(o_baselinker_fact_cautare(json_doc_nr, json_doc, json_cmd_c)) "
                                                 "ilike o_baselinker_fara_diacritice(:pText)");
    static const QString withDiacritics = sql("o_baselinker_fact_cautare(json_doc_nr, json_doc, json_cmd_c) ilike :pText");
    const SqlParams params{{u":pText"_s, containsPattern(text)}, {u":pScan"_s, searchScanLimit}, {u":pLimit"_s, limit}};
    // 42883 is PostgreSQL's undefined_function. The search first tries the form without
    // diacritics. If a function it needs is missing, it tries the form with diacritics. If that is
    // missing too, the search objects are not installed at all, and the user is told what to run.
    // Any other database error passes unchanged.
    const auto undefinedFunction = [](const DatabaseError &e) { return e.sqlState() == QLatin1String("42883"); };
    Rows q;
    try {
        try {
            q = m_company.read(withoutDiacritics, params, true);
        } catch (const DatabaseError &e) {
            if (!undefinedFunction(e))
                throw;
            q = m_company.read(withDiacritics, params, true);
        }
    } catch (const DatabaseError &e) {
        if (undefinedFunction(e))
            throw AppError(QStringLiteral("Cautarea in toate facturile nu este pregatita in baza de date a firmei: "
                                          "administratorul trebuie sa ruleze o data db/invoice_search.sql "
                                          "(vezi docs/install.md)."));
        throw;
    }
    // Every row carries the same total, so the last row read sets matched. With no rows, matched
    // stays 0.
    Found found;
    while (q.next()) {
        found.newest.append({q.value(0).toLongLong(), q.value(1).toBool()});
        found.matched = q.value(2).toInt();
    }
    // A count that reaches the scan limit means more invoices may hold the text beyond the ones
    // scanned.
    found.allMatched = found.matched < searchScanLimit;
    return found;
}

Rows InvoiceLog::rowsOf(const QList<qint64> &ids)
{
    // The ids are sent as one bigint array, so the rows come back in one statement whatever their
    // number.
    return m_company.read(ListStatements::rowsOf(hasWriteBackTables(true)), {{u":pIduri"_s, bigintArray(ids)}}, true);
}

QString InvoiceLog::invoiceJson(qint64 idDoc)
{
    // An id that is not in the log gives an empty string.
    Rows q = m_company.read(ListStatements::singleRow(), {{u":id_doc"_s, idDoc}}, true);
    return q.next() ? q.value(QStringLiteral("json_doc")).toString() : QString();
}

QString InvoiceLog::orderJson(qint64 idDoc)
{
    Rows q = m_company.read(ListStatements::singleRow(), {{u":id_doc"_s, idDoc}}, true);
    return q.next() ? q.value(QStringLiteral("json_cmd_c")).toString() : QString();
}

bool InvoiceLog::tryLockRetrieval()
{
    // The result is remembered so that keepRetrievalLock checks the lock only while this object
    // holds it.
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
    if (!m_holdsRetrievalLock)
        return;
    // When the lock cannot be kept, the flag is cleared first so later writes do not check it
    // again. RetrievalLockLost is then thrown before anything is written.
    if (!m_runLock.keep()) {
        m_holdsRetrievalLock = false;
        throw RetrievalLockLost(QStringLiteral("Legatura cu baza de date s-a refacut, dar intre timp a pornit alta preluare "
                                               "din BaseLinker pentru aceasta firma; aceasta preluare se opreste aici, ca "
                                               "cererile catre BaseLinker sa nu se dubleze."));
    }
}

std::optional<BaseLinkerEndpoint> InvoiceLog::endpoint()
{
    // Only the first row of the configuration is used. A company without one gets no endpoint.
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
    // max() over no rows still returns one row, holding null; that reads as no date.
    if (!q.next() || q.value(0).isNull())
        return std::nullopt;
    return q.value(0).toDate();
}

QList<InvoiceLog::DatedInvoice> InvoiceLog::invoicesAfter(const QDate &day, int limit)
{
    // Ordered by id, not by date, and cut at limit, so callers get the earliest logged of the
    // invoices dated after the day.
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
    // The lock is checked before the page is written. The count returned is the database
    // function's, or 0 when no row comes back.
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
    // Each slice starts after the last id read, beginning below every id. Invoices whose JSON
    // names no order_id are skipped but still move the start forward. For example, with slices of
    // 100 and 250 pending invoices, the reads return 100, 100 and 50; the short slice ends the
    // loop. With exactly 200, a third read returns 0 and ends it.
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
    // The count is never negative, so the condition always holds once evaluated. Its only effect
    // is to make the server read each listed field of every order, so a field the list could not
    // read makes the update fail. A reply without orders gives no elements, a count of 0, and is
    // stored.
    static const QString sql = QStringLiteral("update log_baselinker_fact set json_cmd_c = :json_cmd_c\n"
                                              "where id_doc = :id_doc\n"
                                              "  and (select count(nullif(e::json->>'external_order_id', '')) + count(nullif(e::json->>'order_source', ''))\n"
                                              "            + count(nullif(e::json")
                               + ListStatements::extraFieldPath()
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
    // Days without invoices are absent from the map rather than present with 0.
    QMap<QDate, int> perDay;
    while (q.next())
        perDay.insert(q.value(0).toDate(), q.value(1).toInt());
    return perDay;
}

bool InvoiceLog::awaitsImport(qint64 idDoc)
{
    // The invoice has its document when doc holds one with the same date, type and last 15
    // characters of the number. An id not in the log gives no row and so reads as not awaiting
    // import.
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
    // Ids missing from the log are left out of the set, as are those that already have their
    // document.
    Rows q = m_company.read(
        QStringLiteral("select log_baselinker_fact.id_doc\n"
                       "from log_baselinker_fact\n"
                       "where log_baselinker_fact.id_doc = any (cast(:ids as bigint[]))\n"
                       "  and not exists (select 1 from doc\n"
                       "                  where doc.data_doc = log_baselinker_fact.json_doc_date\n"
                       "                    and doc.tip_doc = log_baselinker_fact.json_doc_tip\n"
                       "                    and doc.nr_doc = right(log_baselinker_fact.json_doc_nr, 15))"),
        {{u":ids"_s, bigintArray(ids)}}, true);
    QSet<qint64> awaiting;
    while (q.next())
        awaiting.insert(q.value(0).toLongLong());
    return awaiting;
}

void InvoiceLog::importIntoErp(qint64 idDoc, const QString &operatorName)
{
    // Any refusal by the ERP function comes back as an exception from write; nothing is returned
    // here.
    m_company.write(QStringLiteral("SELECT * FROM o_baselinker_fact_tresk_ins(:piddoc, :pemitent)"), {{u":piddoc"_s, idDoc}, {u":pemitent"_s, operatorName}});
}

Rows InvoiceLog::saveImportOutcome(qint64 idDoc, const QVariant &error)
{
    // The id is bound under two names because the statement uses two placeholders. A null error
    // records a success.
    return m_company.write(ListStatements::saveOutcome(hasWriteBackTables()), {{u":err_ins_tresk"_s, error}, {u":id_doc"_s, idDoc}, {u":pIdDoc"_s, idDoc}});
}

Rows InvoiceLog::importIntoErpAndRecord(qint64 idDoc, const QString &operatorName, const std::function<void()> &between,
                                        bool anotherFollows)
{
    // Asked before the transaction, once: the invoice's transaction holds
    // the ERP's call and its outcome alone.
    hasWriteBackTables();
    // Any exception before commit rolls back both the ERP's document and the outcome together.
    Transaction transaction(m_company);
    importIntoErp(idDoc, operatorName);
    if (between)
        between();
    Rows rows;
    try {
        // A null string value stores no error, which marks the import as done.
        rows = saveImportOutcome(idDoc, QVariant(QMetaType(QMetaType::QString)));
    } catch (const DatabaseError &e) {
        // The ERP took the invoice; what refused is the outcome's record
        // (the write-back's queue with it): the transaction goes back whole.
        throw OwnStatementFailed(QStringLiteral("Rezultatul importului facturii ") + QString::number(idDoc)
                                 + QStringLiteral(" nu s-a putut inregistra (nimic nu s-a importat): ") + e.message());
    }
    // A transaction begun for the next invoice stays open after this one commits. endImportLoop
    // drops it if the loop ends before that invoice is reached.
    if (anotherFollows)
        transaction.commitAndBeginNext();
    else
        transaction.commit();
    return rows;
}

// Called once the import loop ends, whatever ended it.
void InvoiceLog::endImportLoop() { m_company.dropBegunTransaction(); }
