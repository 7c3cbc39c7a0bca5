#pragma once

#include <QString>

// The invoice list's columns, in the order the grid shows them; each is
// named as the list's statements name it.
struct ListColumn
{
    enum Column {
        id_doc, json_doc_date, json_doc_tip, json_doc_nr, err_ins_tresk, data_doc_tresk, tip_doc_tresk,
        nr_doc_tresk, partener, data_stoc, da_nu_scazut_total_stoc, magazie_sursa, order_id, id_doc_extern_cmd,
        sursa_cmd, id_doc_extra_fields_cmd, admin_comments_cmd, msg_tip, msg_index_incarcare, data_log,
        // After the designed ones: who bought, for how much, in what currency.
        cumparator, total_brut, moneda, ColumnCount
    };
    static QString name(int column);
};
