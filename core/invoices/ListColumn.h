#pragma once

#include <QString>

// The invoice list's columns, in the order the grid shows them, described
// once: each as the list's statements name it, the caption the grid gives
// it, its width at 100 %, what kind of value it holds, and whether its
// texts repeat from row to row (types, dates, sources, states), which the
// reader then keeps one copy of.
struct ListColumn
{
    enum Column {
        id_doc, json_doc_date, json_doc_tip, json_doc_nr, err_ins_tresk, data_doc_tresk, tip_doc_tresk,
        nr_doc_tresk, partener, data_stoc, da_nu_scazut_total_stoc, magazie_sursa, order_id, id_doc_extern_cmd,
        sursa_cmd, id_doc_extra_fields_cmd, admin_comments_cmd, msg_tip, msg_index_incarcare, data_log,
        // After the designed ones: who bought, for how much, in what currency;
        // what was written back to the shop's BaseLinker.
        cumparator, total_brut, moneda, scriere_bl, ColumnCount
    };
    // Id: the invoice's id, sorted as a number; Amount: the gross total, two
    // decimals in the operator's notation; CheckBox: "True" or "False".
    enum class Kind { Text, Id, Amount, Date, CheckBox };
    struct Description
    {
        const char *name;
        const char *caption;
        int width;
        Kind kind;
        bool repeats;
    };
    static const Description &describe(int column);
    static QString name(int column) { return QString::fromLatin1(describe(column).name); }
    static QString caption(int column) { return QString::fromLatin1(describe(column).caption); }
    static int width(int column) { return describe(column).width; }
    static Kind kind(int column) { return describe(column).kind; }
    // Sorted and aligned as numbers.
    static bool isNumeric(int column) { return kind(column) == Kind::Id || kind(column) == Kind::Amount; }
};
