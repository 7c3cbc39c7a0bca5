#pragma once

#include <QColor>
#include <QStyledItemDelegate>

// Paints the rows of a grid in two alternating colours (the first row in the
// even colour), under the selection, whatever the view's style sheet says of
// its background.
class StripedRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    StripedRowDelegate(QColor even, QColor odd, QObject *parent = nullptr);

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    QColor m_even;
    QColor m_odd;
};
