/*
 * Turns each row of a list statement into grid texts. take maps grid columns to the statement's
 * columns by name once per result, formats each value with cellText, and lets share swap in an
 * equal earlier text for repeating columns. It then appends the row with its id and rounded total.
 * newResult must come before rows of a differently shaped statement, and seen texts last as long
 * as the maker.
 */
#include "core/invoices/ListTextMaker.h"

#include "core/db/Rows.h"

#include <QDateTime>
#include <QSqlRecord>

#include <cmath>
#include <limits>

namespace {
// A column stops sharing once it has shown this many distinct texts: beyond
// that its texts hardly repeat.
constexpr qsizetype maxDistinct = 20'000;
} // namespace

ListTextMaker::ListTextMaker() : m_amounts(amountLocale()) {}

QLocale ListTextMaker::amountLocale()
{
    QLocale locale;
    // With no group separator, 1234.5 is written as 1234.50 with the locale's decimal mark.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

QString ListTextMaker::amountText(const QString &json, const QLocale &locale)
{
    bool ok = false;
    const double v = json.trimmed().toDouble(&ok);
    // Text that is no finite number, such as n/a, is shown as it came.
    if (!ok || !std::isfinite(v))
        return json;
    return locale.toString(v, 'f', 2);
}

double ListTextMaker::amountValue(const QVariant &value)
{
    bool ok = false;
    // A null value leaves ok false and so gives NaN; 19.999 gives 1999.9, rounded to 2000, so 20.
    const double v = value.isNull() ? 0 : value.toString().trimmed().toDouble(&ok);
    // Rounded as the cell shows it, so that sums agree with the cells.
    return ok && std::isfinite(v) ? std::round(v * 100.0) / 100.0 : std::numeric_limits<double>::quiet_NaN();
}

QString ListTextMaker::cellText(const QVariant &v, int column) const
{
    if (v.isNull())
        return {};
    // This is checked before the type switch because the total arrives as text from the invoice's
    // JSON.
    if (column == ListColumn::total_brut)
        return amountText(v.toString(), m_amounts);
    switch (v.typeId()) {
    case QMetaType::QDateTime:
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case QMetaType::QDate:
        return v.toDate().toString(Qt::ISODate);
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default:
        return v.toString();
    }
}

void ListTextMaker::share(QString &text, int column)
{
    if (text.isEmpty() || !ListColumn::describe(column).repeats)
        return;
    QHash<QString, QString> &seen = m_seen[column];
    const auto found = seen.constFind(text);
    if (found != seen.cend())
        text = *found;
    else if (seen.size() < maxDistinct)
        seen.insert(text, text);
}

void ListTextMaker::take(const Rows &rows, ListedRows &out)
{
    if (!m_mapped) {
        const QSqlRecord record = rows.record();
        m_columnsRead = 0;
        for (int c = 0; c < ListColumn::ColumnCount; ++c) {
            // A column the statement lacks gets -1 and no bit, and stays empty in every row.
            m_queryColumn[c] = record.indexOf(ListColumn::name(c));
            if (m_queryColumn[c] >= 0)
                m_columnsRead |= 1u << c;
        }
        m_mapped = true;
    }
    out.setColumns(m_columnsRead);
    std::array<QString, ListColumn::ColumnCount> cells;
    for (int c = 0; c < ListColumn::ColumnCount; ++c) {
        if (m_queryColumn[c] < 0)
            continue;
        cells[c] = cellText(rows.value(m_queryColumn[c]), c);
        share(cells[c], c);
    }
    const int id = m_queryColumn[ListColumn::id_doc];
    const int total = m_queryColumn[ListColumn::total_brut];
    // Without an id column the row's id is 0; without a total it is NaN.
    out.append(std::move(cells), id < 0 ? 0 : rows.value(id).toLongLong(),
               total < 0 ? std::numeric_limits<double>::quiet_NaN() : amountValue(rows.value(total)));
}
