#include "core/invoices/ListStatements.h"

#include "core/invoices/WriteBackLog.h"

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
static const QString listSql = listSqlTemplate.arg(latestMessageOfAll, listRange, WriteBackLog::offState(), QString());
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

static const QString rowsOfRange = QStringLiteral("log_baselinker_fact.id_doc = any(cast(:pIduri as bigint[]))");
static const QString rowsOfSql = listSqlTemplate.arg(latestMessageOfOne, rowsOfRange, WriteBackLog::offState(), QString());
static const QString rowsOfWithWriteBackSql = listSqlTemplate.arg(latestMessageOfOne, rowsOfRange, writeBackState, writeBackJoin);

namespace ListStatements {

const QString &list(bool withWriteBack) { return withWriteBack ? listWithWriteBackSql : listSql; }
const QString &rowsOf(bool withWriteBack) { return withWriteBack ? rowsOfWithWriteBackSql : rowsOfSql; }
const QString &erpState(bool withWriteBack) { return withWriteBack ? erpStateWithWriteBackSql : erpStateSql; }
const QString &saveOutcome(bool withWriteBack) { return withWriteBack ? saveOutcomeWithWriteBackSql : saveOutcomeSql; }
const QString &singleRow() { return singleRowSql; }
const QString &extraFieldPath() { return ::extraFieldPath; }

} // namespace ListStatements
