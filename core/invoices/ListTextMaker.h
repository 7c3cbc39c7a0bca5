#pragma once

#include "core/invoices/ListColumn.h"
#include "core/invoices/ListedRows.h"

#include <QHash>
#include <QLocale>
#include <QString>

#include <array>

class Rows;

// Turns the rows of the list's statements into the texts the grid shows:
// dates and times in ISO form, true and false as "True" and "False", the
// gross total with two decimals in the operator's notation. Columns whose
// texts repeat from row to row (types, dates, sources, states, currencies)
// keep one copy of each text for all the rows one maker turns, which keeps
// a list of a hundred thousand rows to a fraction of the memory.
class ListTextMaker
{
public:
    ListTextMaker();

    // The rows taken next come from another statement, whose columns may
    // come in another order.
    void newResult() { m_mapped = false; }
    // Adds the row rows stands on to out (its columns the statement's).
    void take(const Rows &rows, ListedRows &out);

    // A gross total as the grid shows it: two decimals in the operator's
    // notation, no group separator; text that is no number stays as it is.
    static QString amountText(const QString &json, const QLocale &locale);
    // The amount of a total_brut value, as its cell shows it rounded; NaN
    // when there is none.
    static double amountValue(const QVariant &value);

private:
    // The locale amounts are written in.
    static QLocale amountLocale();
    QString cellText(const QVariant &value, int column) const;
    void share(QString &text, int column);

    QLocale m_amounts;
    bool m_mapped = false;
    std::array<int, ListColumn::ColumnCount> m_queryColumn{};   // the statement's column of each grid column
    quint32 m_columnsRead = 0;                                  // the grid columns it has, a bit each
    std::array<QHash<QString, QString>, ListColumn::ColumnCount> m_seen;
};
