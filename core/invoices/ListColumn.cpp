#include "core/invoices/ListColumn.h"

QString ListColumn::name(int column)
{
    static const char *const names[ColumnCount] = {
        "id_doc", "json_doc_date", "json_doc_tip", "json_doc_nr", "err_ins_tresk", "data_doc_tresk", "tip_doc_tresk",
        "nr_doc_tresk", "partener", "data_stoc", "da_nu_scazut_total_stoc", "magazie_sursa", "order_id",
        "id_doc_extern_cmd", "sursa_cmd", "id_doc_extra_fields_cmd", "admin_comments_cmd", "msg_tip",
        "msg_index_incarcare", "data_log", "cumparator", "total_brut", "moneda"};
    return QString::fromLatin1(names[column]);
}
