/*
 * Keeps one table describing every column of the invoice list and returns a column's entry by its
 * number; ListColumn's name, caption, width and kind helpers all read through it.
 */
#include "core/invoices/ListColumn.h"

const ListColumn::Description &ListColumn::describe(int column)
{
    using K = Kind;
    // Entries must follow the Column enum's order, since the enum value is the index; name is the
    // column as the statements return it and caption is the grid's heading, and the two differ
    // only for msg_tip and msg_index_incarcare.
    static const Description columns[ColumnCount] = {
        {"id_doc", "id_doc", 77, K::Id, false},
        {"json_doc_date", "json_doc_date", 92, K::Date, true},
        {"json_doc_tip", "json_doc_tip", 80, K::Text, true},
        {"json_doc_nr", "json_doc_nr", 100, K::Text, false},
        {"err_ins_tresk", "err_ins_tresk", 160, K::Text, false},
        {"data_doc_tresk", "data_doc_tresk", 95, K::Date, true},
        {"tip_doc_tresk", "tip_doc_tresk", 78, K::Text, true},
        {"nr_doc_tresk", "nr_doc_tresk", 100, K::Text, false},
        {"partener", "partener", 208, K::Text, true},
        {"data_stoc", "data_stoc", 118, K::Date, false},
        {"da_nu_scazut_total_stoc", "da_nu_scazut_total_stoc", 160, K::CheckBox, true},
        {"magazie_sursa", "magazie_sursa", 93, K::Text, true},
        {"order_id", "order_id", 91, K::Text, false},
        {"id_doc_extern_cmd", "id_doc_extern_cmd", 118, K::Text, false},
        {"sursa_cmd", "sursa_cmd", 100, K::Text, true},
        {"id_doc_extra_fields_cmd", "id_doc_extra_fields_cmd", 150, K::Text, false},
        {"admin_comments_cmd", "admin_comments_cmd", 138, K::Text, false},
        {"msg_tip", "msg_tip_efact", 153, K::Text, true},
        {"msg_index_incarcare", "index_incarcare_efact", 143, K::Text, false},
        {"data_log", "data_log", 123, K::Text, false},
        {"cumparator", "cumparator", 180, K::Text, true},
        {"total_brut", "total_brut", 80, K::Amount, false},
        {"moneda", "moneda", 55, K::Text, true},
        {"scriere_bl", "scriere_bl", 150, K::Text, true},
    };
    // column must lie between 0 and ColumnCount - 1.
    return columns[column];
}
