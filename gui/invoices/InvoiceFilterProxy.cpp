/*
 * Filters and sorts the invoice list in memory. The header's filter texts arrive through
 * setColumnFilter, are folded once and stored per column, and filterAcceptsRow tests each source
 * row against them. lessThan orders by total, by document id or by locale-aware text, depending on
 * the column's kind.
 */
#include "gui/invoices/InvoiceFilterProxy.h"

#include "core/common/FoldedText.h"
#include "core/invoices/ListTextMaker.h"
#include "gui/invoices/InvoiceListModel.h"

#include <cmath>

InvoiceFilterProxy::InvoiceFilterProxy(InvoiceListModel *source, QObject *parent)
    : QSortFilterProxyModel(parent), m_source(source), m_filters(InvoiceListModel::ColumnCount)
{
    setSourceModel(source);
}

void InvoiceFilterProxy::setColumnFilter(int column, const QString &text)
{
    const QString folded = FoldedText::of(text);
    // An out-of-range column, or a text that folds to the stored condition (only case or
    // diacritics changed), returns before any refiltering.
    if (column < 0 || column >= m_filters.size() || m_filters[column] == folded)
        return;
    m_filters[column] = folded;
    invalidate();
}

bool InvoiceFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    for (int c = 0; c < m_filters.size(); ++c) {
        const QString &condition = m_filters[c];
        // Empty conditions are skipped; the row fails at the first column whose text lacks its
        // condition.
        if (!condition.isEmpty() && !FoldedText::contains(m_source->text(sourceRow, c), condition))
            return false;
    }
    return true;
}

bool InvoiceFilterProxy::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    switch (ListColumn::kind(left.column())) {
    case ListColumn::Kind::Amount: {
        // Rows without an amount sort before every amount.
        const double x = m_source->total(left.row()), y = m_source->total(right.row());
        // Missing amounts (NaN) come first: NaN before an amount is true, an amount before NaN is
        // false, and NaN against NaN is false, which keeps the ordering strict.
        return std::isnan(x) ? !std::isnan(y) : (!std::isnan(y) && x < y);
    }
    case ListColumn::Kind::Id:
        return m_source->idDoc(left.row()) < m_source->idDoc(right.row());
    default:
        return QString::localeAwareCompare(m_source->text(left.row(), left.column()), m_source->text(right.row(), right.column())) < 0;
    }
}
