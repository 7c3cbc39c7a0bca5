/*
 * Keeps the queue of writes to the shop in nolvex_write_back, one row per invoice with a status
 * part and an optional field part, and reads the settings from nolvex_write_back_settings.
 * prepareTables checks the tables and their columns, and settings calls it, so missing tables mean
 * the feature is off, while wrong columns or bad settings throw. A write run pages through due(),
 * marks parts as being sent, and then records each part as written or failed. statusSending and
 * fieldSending set a flag that statusWritten, fieldWritten, statusFailed and fieldFailed clear, so
 * a flag still set shows up in due() as in doubt. The remaining methods count, list, give up and
 * take up again queued rows, and build SQL fragments that other queries embed.
 */
#include "core/invoices/WriteBackLog.h"

#include "core/common/AppError.h"
#include "core/db/PgConnection.h"

#include <QHash>
#include <QStringList>

#include <limits>

using namespace Qt::Literals::StringLiterals;

// A row is done when each part it has is written.
static QString doneOf(const QString &w)
{
    // A part with no id is not asked for, so it counts as done. E.g. status_id 5 with status_at
    // null and field_id null is not done; once status_at is set, the row is done.
    return QStringLiteral("((%1.status_id is null or %1.status_at is not null) and (%1.field_id is null or %1.field_at is not null))")
        .arg(w);
}

// Holds a reference, so the connection must outlive this log.
WriteBackLog::WriteBackLog(PgConnection &company) : m_company(company) {}

bool WriteBackLog::tablesExist()
{
    // to_regclass gives null for a relation that does not exist, so this is true only when both
    // tables are there.
    Rows rows = m_company.read(QStringLiteral("select to_regclass('nolvex_write_back_settings') is not null\n"
                                              "   and to_regclass('nolvex_write_back') is not null ;"));
    // No row, or false, means write-back is not set up; prepareTables then returns false.
    return rows.next() && rows.value(0).toBool();
}

// The columns the runs read and write, as db/write_back.sql makes them: a
// table made otherwise (by hand, or by an older script) is named with what
// differs, before any invoice's import or any write depends on it. The
// columns a later script added are added here as it adds them, where the
// company's role may.
static void requireColumns(PgConnection &company)
{
    struct Wanted
    {
        QString table, column;
        QStringList types;   // as format_type names them; the first is the one said
    };
    // An id column of any of the three integer widths is accepted.
    const QStringList whole{u"integer"_s, u"smallint"_s, u"bigint"_s};
    const QList<Wanted> wanted{
        {u"nolvex_write_back_settings"_s, u"status_importata"_s, whole}, {u"nolvex_write_back_settings"_s, u"status_refuzata"_s, whole},
        {u"nolvex_write_back_settings"_s, u"camp_numar"_s, whole},       {u"nolvex_write_back"_s, u"status_id"_s, whole},
        {u"nolvex_write_back"_s, u"field_id"_s, whole},                  {u"nolvex_write_back"_s, u"status_sending"_s, {u"boolean"_s}},
        {u"nolvex_write_back"_s, u"field_sending"_s, {u"boolean"_s}},    {u"nolvex_write_back"_s, u"given_up_at"_s, {u"timestamp with time zone"_s}},
        {u"nolvex_write_back"_s, u"given_up_by"_s, {u"text"_s}},         {u"nolvex_write_back"_s, u"error_lasting"_s, {u"boolean"_s}}};
    // Maps "table.column" to its type as format_type names it. attnum > 0 leaves out system
    // columns, and dropped columns are skipped.
    const auto read = [&company] {
        Rows rows = company.read(QStringLiteral("select c.relname::text, a.attname::text, format_type(a.atttypid, a.atttypmod)\n"
                                                "from pg_attribute a join pg_class c on c.oid = a.attrelid\n"
                                                "where a.attrelid in (to_regclass('nolvex_write_back_settings'), to_regclass('nolvex_write_back'))\n"
                                                "  and a.attnum > 0 and not a.attisdropped ;"));
        QHash<QString, QString> types;
        while (rows.next())
            types.insert(rows.value(0).toString() + QLatin1Char('.') + rows.value(1).toString(), rows.value(2).toString());
        return types;
    };
    QHash<QString, QString> types = read();
    // Only a table without given_up_at or without error_lasting is altered. All three later
    // columns are added with if not exists, and the map is read again so the check below sees
    // them.
    if (!types.contains(u"nolvex_write_back.given_up_at"_s) || !types.contains(u"nolvex_write_back.error_lasting"_s)) {
        try {
            company.runPlain(QStringLiteral("alter table nolvex_write_back add column if not exists given_up_at timestamptz,\n"
                                         "    add column if not exists given_up_by text,\n"
                                         "    add column if not exists error_lasting boolean ;"));
            types = read();
        } catch (const AppError &) {
            // Not the tables' owner: said below, with the script that adds them.
        }
    }
    QStringList wrong;
    // Each wanted column is checked. E.g. a status_id of type numeric gives "coloana
    // nolvex_write_back.status_id este de tipul numeric, nu integer".
    for (const Wanted &w : wanted) {
        const QString name = w.table + QLatin1Char('.') + w.column;
        const auto type = types.constFind(name);
        if (type == types.cend())
            wrong << QStringLiteral("coloana ") + name + QStringLiteral(" lipseste");
        else if (!w.types.contains(*type))
            wrong << QStringLiteral("coloana ") + name + QStringLiteral(" este de tipul ") + *type + QStringLiteral(", nu ") + w.types.first();
    }
    // All problems are reported together in one error, not one at a time.
    if (!wrong.isEmpty())
        throw AppError(QStringLiteral("Tabelele scrierii in BaseLinker nu sunt cum le face db/write_back.sql (")
                       + wrong.join(u"; "_s) + QStringLiteral("): rulati din nou db/write_back.sql in baza de date a firmei."));
}

// An id of the shop's as the tables keep it: a whole number from 1 to the
// integer's largest.
static std::optional<qint64> idOf(const QVariant &value, const QString &column, QStringList &wrong)
{
    // A null is no id and draws no complaint; each caller decides whether null is allowed.
    if (value.isNull())
        return std::nullopt;
    bool ok = false;
    // The value is read through text, so an id stored as any integer type or as text parses;
    // surrounding spaces are ignored.
    const qint64 id = value.toString().trimmed().toLongLong(&ok);
    // E.g. "0", "-3", "abc" or 3000000000 are rejected. The value is quoted cut to 40 characters.
    if (!ok || id < 1 || id > std::numeric_limits<qint32>::max()) {
        wrong << column + QStringLiteral(" = ") + value.toString().left(40)
                     + QStringLiteral(" nu este un id din BaseLinker (un numar intreg de la 1 la 2147483647)");
        return std::nullopt;
    }
    return id;
}

// Returns false only when the tables are missing; wrong columns throw from requireColumns.
bool WriteBackLog::prepareTables()
{
    if (!tablesExist())
        return false;
    requireColumns(m_company);
    return true;
}

std::optional<WriteBackSettings> WriteBackLog::settings()
{
    // No tables, or no settings row (below), gives nullopt: write-back is off for the company.
    if (!prepareTables())
        return std::nullopt;
    // The ids are cast to text for idOf. limit 2 is enough to tell that more than one row exists
    // without reading them all.
    Rows rows = m_company.read(QStringLiteral("select cast(status_importata as text), cast(status_refuzata as text), cast(camp_numar as text)\n"
                                              "from nolvex_write_back_settings limit 2 ;"));
    if (!rows.next())
        return std::nullopt;
    QStringList wrong;
    WriteBackSettings settings;
    const std::optional<qint64> imported = idOf(rows.value(0), u"status_importata"_s, wrong);
    // A null status_importata is reported here; an invalid one was already reported by idOf.
    // Either way the list is not empty and the call throws, so settings that are returned always
    // have statusImported of at least 1.
    if (!imported && rows.value(0).isNull())
        wrong << QStringLiteral("status_importata lipseste");
    settings.statusImported = imported.value_or(0);
    settings.statusRefused = idOf(rows.value(1), u"status_refuzata"_s, wrong);
    settings.numberField = idOf(rows.value(2), u"camp_numar"_s, wrong);
    // Prepended so the extra-row problem is named first.
    if (rows.next())
        wrong.prepend(QStringLiteral("tabela are mai multe randuri, iar scrierea are nevoie de unul singur"));
    if (!wrong.isEmpty())
        throw AppError(QStringLiteral("Setarile scrierii in BaseLinker din nolvex_write_back_settings nu se pot folosi: ")
                       + wrong.join(u"; "_s) + QLatin1Char('.'));
    return settings;
}

// The parts not written yet take the settings in force: an id the
// administrator mended reaches what was queued under the old one, and a
// part the settings no longer ask for is no longer due.
void WriteBackLog::followSettings()
{
    // Only rows not yet done, whose unwritten status or field id differs from the settings for
    // their outcome, are changed. Written parts keep their ids. A part the settings now leave null
    // gets a null id, and due() then skips that part. field_text is filled from the last 15
    // characters of the invoice number only when a field is now asked for and the text is empty.
    // The inner select makes one settings row per outcome; a refused invoice never gets a field.
    // With an empty settings table nothing matches and no row changes.
    m_company.write(QStringLiteral(
        "update nolvex_write_back w\n"
        "set status_id = case when w.status_at is null then n.status_id else w.status_id end,\n"
        "    field_id = case when w.field_at is null then n.field_id else w.field_id end,\n"
        "    field_text = case when w.field_at is null and n.field_id is not null and w.field_text is null\n"
        "                      then (select right(l.json_doc_nr, 15) from log_baselinker_fact l where l.id_doc = w.id_doc)\n"
        "                      else w.field_text end\n"
        "from (select case when o.outcome = 'importata' then s.status_importata else s.status_refuzata end as status_id,\n"
        "             case when o.outcome = 'importata' then s.camp_numar end as field_id, o.outcome\n"
        "      from nolvex_write_back_settings s cross join (values ('importata'), ('refuzata')) o(outcome)) n\n"
        "where n.outcome = w.outcome and not ") + doneOf(u"w"_s) + QStringLiteral("\n"
        "  and ((w.status_at is null and w.status_id is distinct from n.status_id)\n"
        "       or (w.field_at is null and w.field_id is distinct from n.field_id)) ;"));
}

// Reads one page: rows after afterIdDoc in id_doc order, at most limit of them. The caller passes
// the last idDoc it got to fetch the next page. Written parts come back as null, so status and
// field hold only the parts still due. Given-up rows are skipped. The number is empty when the row
// has no invoice in log_baselinker_fact.
QList<WriteBackLog::Due> WriteBackLog::due(qint64 afterIdDoc, int limit)
{
    static const QString sql =
        QStringLiteral("select w.id_doc, w.order_id, l.json_doc_nr,\n"
                       "       case when w.status_at is null then w.status_id end,\n"
                       "       case when w.field_at is null then w.field_id end,\n"
                       "       w.field_text, w.status_sending, w.field_sending\n"
                       "from nolvex_write_back w\n"
                       "left outer join log_baselinker_fact l on l.id_doc = w.id_doc\n"
                       "where ((w.status_id is not null and w.status_at is null) or (w.field_id is not null and w.field_at is null))\n"
                       "  and w.given_up_at is null and w.id_doc > :pDupa\n"
                       "order by w.id_doc\n"
                       "limit :pLimita ;");
    Rows rows = m_company.read(sql, {{u":pDupa"_s, afterIdDoc}, {u":pLimita"_s, limit}}, true);
    QList<Due> due;
    while (rows.next()) {
        Due d;
        d.idDoc = rows.value(0).toLongLong();
        d.orderId = rows.value(1).toLongLong();
        d.number = rows.value(2).toString();
        if (!rows.value(3).isNull())
            d.status = rows.value(3).toLongLong();
        if (!rows.value(4).isNull())
            d.field = rows.value(4).toLongLong();
        d.fieldText = rows.value(5).toString();
        // In doubt only for a part still due whose send was started and never recorded as written
        // or failed.
        d.statusInDoubt = d.status && rows.value(6).toBool();
        d.fieldInDoubt = d.field && rows.value(7).toBool();
        due << d;
    }
    return due;
}

// Set before the status call to the shop. It stays set until statusWritten or statusFailed clears
// it.
void WriteBackLog::statusSending(const QList<qint64> &ids)
{
    m_company.write(QStringLiteral("update nolvex_write_back set status_sending = true where id_doc = any(cast(:pIduri as bigint[])) ;"),
                    {{u":pIduri"_s, bigintArray(ids)}});
}

void WriteBackLog::fieldSending(qint64 idDoc)
{
    m_company.write(QStringLiteral("update nolvex_write_back set field_sending = true where id_doc = :pIdDoc ;"), {{u":pIdDoc"_s, idDoc}});
}

// clock_timestamp gives the time of the statement, not the start of the transaction. The error is
// cleared only when the field part is absent or already written, so an error left by the field
// survives.
void WriteBackLog::statusWritten(const QList<qint64> &ids, const QString &answer)
{
    m_company.write(QStringLiteral("update nolvex_write_back\n"
                                   "set status_at = clock_timestamp(), status_answer = :pRaspuns, tried_at = clock_timestamp(), status_sending = false,\n"
                                   "    tries = tries + 1,\n"
                                   "    error = case when field_id is null or field_at is not null then null else error end\n"
                                   "where id_doc = any(cast(:pIduri as bigint[])) ;"),
                    {{u":pRaspuns"_s, answer}, {u":pIduri"_s, bigintArray(ids)}});
}

// Mirrors statusWritten: the error is cleared only when the status part is absent or already
// written.
void WriteBackLog::fieldWritten(qint64 idDoc, const QString &answer)
{
    m_company.write(QStringLiteral("update nolvex_write_back\n"
                                   "set field_at = clock_timestamp(), field_answer = :pRaspuns, tried_at = clock_timestamp(), field_sending = false,\n"
                                   "    tries = tries + 1,\n"
                                   "    error = case when status_id is null or status_at is not null then null else error end\n"
                                   "where id_doc = :pIdDoc ;"),
                    {{u":pRaspuns"_s, answer}, {u":pIdDoc"_s, idDoc}});
}

// status_at stays null, so the status part is still due on the next run. The reason and its
// lasting flag replace any earlier error.
void WriteBackLog::statusFailed(const QList<qint64> &ids, const WriteBackFailure &failure, const QString &answer)
{
    m_company.write(QStringLiteral("update nolvex_write_back\n"
                                   "set error = :pEroare, error_lasting = :pDurabila, status_answer = :pRaspuns, tried_at = clock_timestamp(),\n"
                                   "    tries = tries + 1, status_sending = false\n"
                                   "where id_doc = any(cast(:pIduri as bigint[])) ;"),
                    {{u":pEroare"_s, failure.reason}, {u":pDurabila"_s, failure.lasting}, {u":pRaspuns"_s, answer},
                     {u":pIduri"_s, bigintArray(ids)}});
}

// Mirrors statusFailed for the field part: field_at stays null, so the part is still due.
void WriteBackLog::fieldFailed(qint64 idDoc, const WriteBackFailure &failure, const QString &answer)
{
    m_company.write(QStringLiteral("update nolvex_write_back\n"
                                   "set error = :pEroare, error_lasting = :pDurabila, field_answer = :pRaspuns, tried_at = clock_timestamp(),\n"
                                   "    tries = tries + 1, field_sending = false\n"
                                   "where id_doc = :pIdDoc ;"),
                    {{u":pEroare"_s, failure.reason}, {u":pDurabila"_s, failure.lasting}, {u":pRaspuns"_s, answer}, {u":pIdDoc"_s, idDoc}});
}

// Counts rows not given up and not done, failed ones included; 0 when no row comes back.
int WriteBackLog::waiting()
{
    Rows rows = m_company.read(QStringLiteral("select count(*) from nolvex_write_back w where w.given_up_at is null and not ") + doneOf(u"w"_s)
                               + QStringLiteral(" ;"));
    return rows.next() ? rows.value(0).toInt() : 0;
}

// A table of an earlier script has no record of giving up: none is given up.
static QString givenUpOf(const QString &w)
{
    // The column is read through the row as JSON, so a missing column gives null instead of a
    // query error. The result is text, and callers cast it where they need a time.
    return QStringLiteral("(to_jsonb(%1) ->> 'given_up_at')").arg(w);
}

QList<AttentionItem> WriteBackLog::failures()
{
    // Lists rows not done that either failed or were given up, newest id first. %1 is replaced in
    // both places with the JSON read of given_up_at, cut to whole seconds.
    Rows rows = m_company.read(QStringLiteral("select w.id_doc, l.json_doc_nr, l.json_doc_date, w.order_id, w.error,\n"
                                              "       to_jsonb(w) ->> 'given_up_by', cast(cast(%1 as timestamptz) as timestamp(0))\n"
                                              "from nolvex_write_back w\n"
                                              "left outer join log_baselinker_fact l on l.id_doc = w.id_doc\n"
                                              "where (w.error is not null or %1 is not null) and not ").arg(givenUpOf(u"w"_s))
                                   + doneOf(u"w"_s) + QStringLiteral("\norder by w.id_doc desc ;"),
                               {}, true);
    QList<AttentionItem> items;
    while (rows.next()) {
        const bool givenUp = !rows.value(6).isNull();
        QString detail = rows.value(4).toString();
        // A given-up row becomes "renuntat de <who> la <time>", followed by its last error when it
        // has one.
        if (givenUp)
            detail = QStringLiteral("renuntat de ") + rows.value(5).toString() + QStringLiteral(" la ")
                     + rows.value(6).toDateTime().toString(u"yyyy-MM-dd HH:mm"_s) + (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail);
        items.append({givenUp ? AttentionItem::Reason::WriteBackGivenUp : AttentionItem::Reason::WriteBackFailed, rows.value(0).toLongLong(),
                      rows.value(1).toString(), rows.value(2).toDate(), rows.value(3).toString(), detail});
    }
    return items;
}

int WriteBackLog::giveUp(const QList<qint64> &ids, const QString &byWhom)
{
    // Only rows not given up and not done change, and the count is of those. E.g. with 3 ids where
    // one is written and one is already given up, the result is 1.
    Rows rows = m_company.write(QStringLiteral("with renuntate as (\n"
                                               "    update nolvex_write_back w set given_up_at = now(), given_up_by = :pCine\n"
                                               "    where w.id_doc = any(cast(:pIduri as bigint[])) and w.given_up_at is null and not ")
                                    + doneOf(u"w"_s) + QStringLiteral("\n    returning 1)\nselect count(*) from renuntate ;"),
                                {{u":pCine"_s, byWhom}, {u":pIduri"_s, bigintArray(ids)}});
    return rows.next() ? rows.value(0).toInt() : 0;
}

int WriteBackLog::takeUpAgain(const QList<qint64> &ids)
{
    // Clears the give-up of the listed rows that had one; the count is of those rows only.
    Rows rows = m_company.write(QStringLiteral("with reluate as (\n"
                                               "    update nolvex_write_back set given_up_at = null, given_up_by = null\n"
                                               "    where id_doc = any(cast(:pIduri as bigint[])) and given_up_at is not null\n"
                                               "    returning 1)\nselect count(*) from reluate ;"),
                                {{u":pIduri"_s, bigintArray(ids)}});
    return rows.next() ? rows.value(0).toInt() : 0;
}

Rows WriteBackLog::states(const QList<qint64> &ids)
{
    // Gives one row per listed invoice in the log. The left join keeps invoices with no queue row,
    // and stateOf names their state.
    return m_company.read(QStringLiteral("select log_baselinker_fact.id_doc, ") + stateOf(u"scriere_bl"_s)
                              + QStringLiteral(" as scriere_bl\nfrom log_baselinker_fact\n"
                                               "left outer join nolvex_write_back scriere_bl on scriere_bl.id_doc = log_baselinker_fact.id_doc\n"
                                               "where log_baselinker_fact.id_doc = any(cast(:pIduri as bigint[])) ;"),
                          {{u":pIduri"_s, bigintArray(ids)}}, true);
}

QString WriteBackLog::stateOf(const QString &w)
{
    // The cases are taken in order. No queue row gives null while settings exist and 'oprita' when
    // they do not. Then a done row reads 'scrisa', a given-up row reads 'renuntata de' plus who, a
    // failed row reads 'esuata: ' plus the error, and anything else reads as waiting. Because
    // given up is checked before error, a failed row that was given up shows as given up.
    return QStringLiteral("case when %1.id_doc is null\n"
                          "            then case when exists (select 1 from nolvex_write_back_settings) then null else 'oprita' end\n"
                          "            when %2 then 'scrisa'\n"
                          "            when %3 is not null then 'renuntata de ' || coalesce(to_jsonb(%1) ->> 'given_up_by', '')\n"
                          "            when %1.error is not null then 'esuata: ' || %1.error\n"
                          "            else 'in asteptare' end")
        .arg(w, doneOf(w), givenUpOf(w));
}

QString WriteBackLog::offState()
{
    // Cast so that it has the text type of stateOf's values.
    return QStringLiteral("cast('oprita' as text)");
}

// Only an order named by a whole number is written to; an invoice refused
// is queued only when a status is set for refusals. An invoice refused
// once and imported since is queued anew; one queued already for the same
// outcome is left as it is (written, or waiting).
QString WriteBackLog::queueFor(const QString &cteName)
{
    // Returns a named CTE for a with-clause, queuing each log invoice whose JSON document names a
    // positive order id. order_id is taken only when the document starts with '{' after whitespace
    // and holds 1 to 18 digits, so neither the JSON read nor the bigint cast can fail. A
    // non-number gives a null id, which the > 0 test drops. The cross join with settings queues
    // nothing when there are no settings. On conflict a row is reset only when its outcome
    // changed. Each row queued or reset returns 'in asteptare'.
    return cteName
        + QStringLiteral(
              " as (insert into nolvex_write_back (id_doc, order_id, outcome, status_id, field_id, field_text)\n"
              "    select l.id_doc, comanda.id,\n"
              "           case when l.err_ins_tresk is null then 'importata' else 'refuzata' end,\n"
              "           case when l.err_ins_tresk is null then s.status_importata else s.status_refuzata end,\n"
              "           case when l.err_ins_tresk is null then s.camp_numar end,\n"
              "           case when l.err_ins_tresk is null and s.camp_numar is not null then right(l.json_doc_nr, 15) end\n"
              "    from log_baselinker_fact l\n"
              "    cross join nolvex_write_back_settings s\n"
              "    cross join lateral (select case when text_id ~ '^[0-9]{1,18}$' then cast(text_id as bigint) end as id\n"
              "                        from (select trim(case when left(ltrim(l.json_doc, E' \\t\\r\\n'), 1) = '{'\n"
              "                                               then l.json_doc::json->>'order_id' end) as text_id) t) comanda\n"
              "    where comanda.id > 0 and (l.err_ins_tresk is null or s.status_refuzata is not null)\n"
              "    on conflict (id_doc) do update\n"
              "        set outcome = excluded.outcome, order_id = excluded.order_id, status_id = excluded.status_id,\n"
              "            field_id = excluded.field_id, field_text = excluded.field_text, queued_at = now(),\n"
              "            status_at = null, field_at = null, status_answer = null, field_answer = null,\n"
              "            tried_at = null, tries = 0, error = null, error_lasting = null, given_up_at = null, given_up_by = null\n"
              "        where nolvex_write_back.outcome <> excluded.outcome\n"
              "    returning cast('in asteptare' as text) as stare)");
}
