/*
 * After the base class fills the option, the background brush is set from the row's parity, so
 * this choice overrides any background the model supplies.
 */
#include "gui/common/StripedRowDelegate.h"

StripedRowDelegate::StripedRowDelegate(QColor even, QColor odd, QObject *parent)
    : QStyledItemDelegate(parent), m_even(even), m_odd(odd)
{
}

void StripedRowDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    option->backgroundBrush = index.row() % 2 == 0 ? m_even : m_odd;
}
