/*
 * Implements a wrapping layout in which one routine, arrange, both measures and places the items
 * row by row. heightForWidth and minimumSize call it only to measure; setGeometry calls it to
 * place the rows inside the given rectangle. Items stay in insertion order in m_items, and the
 * layout owns them and deletes them when it is destroyed. Items whose isEmpty is true take no room
 * and add no spacing.
 */
#include "gui/common/FlowLayout.h"

#include <QWidget>

FlowLayout::FlowLayout(QWidget *parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), m_horizontalSpacing(horizontalSpacing), m_verticalSpacing(verticalSpacing)
{
    // Margins start at zero, so only the spacing given here separates the items; arrange still
    // honours any margins set later.
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // takeAt(0) returns null once the list is empty, which ends the loop; each item taken is
    // deleted because the layout owns it.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item) { m_items.append(item); }
int FlowLayout::count() const { return int(m_items.size()); }
QLayoutItem *FlowLayout::itemAt(int index) const { return m_items.value(index); }

QLayoutItem *FlowLayout::takeAt(int index)
{
    // An index outside the list gives null, which is how callers such as the destructor's loop
    // find the end.
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

// Expands in no direction: the layout takes the width it is given and reports the height it needs
// through heightForWidth.
Qt::Orientations FlowLayout::expandingDirections() const { return {}; }
bool FlowLayout::hasHeightForWidth() const { return true; }

int FlowLayout::heightForWidth(int width) const
{
    // Measures only, with a zero-height rectangle: arrange never reads the height, so the result
    // is the height this width needs, margins included.
    return arrange(QRect(0, 0, width, 0), false);
}

// As narrow as the widest item, as high as the items are stacked then: the
// window can always shrink to that and still show every item.
QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : m_items)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    const int width = size.width() + m.left() + m.right();
    // Example: items 60 and 90 wide give a width of 90, so arrange may put each item on a row of
    // its own.
    return {width, heightForWidth(width)};
}

// All on one row.
QSize FlowLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    for (const QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        // Each item counts at its size hint, grown to its minimum size where the hint is smaller;
        // arrange measures the same way.
        const QSize hint = item->sizeHint().expandedTo(item->minimumSize());
        // Spacing comes only between items: widths 40, 50 and 30 with spacing 6 give 40 + 6 + 50 +
        // 6 + 30 = 132.
        width += (width ? m_horizontalSpacing : 0) + hint.width();
        height = qMax(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect &rect)
{
    // The base call records the rectangle for geometry(); the rows are then placed inside it.
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect &rect, bool apply) const
{
    // Only the width of the area bounds a row; its height plays no part, so rows continue below it
    // if needed.
    const QRect area = rect.marginsRemoved(contentsMargins());
    int y = area.y();
    qsizetype rowStart = 0;
    while (rowStart < m_items.size()) {
        // Take items into the row while they fit; a row holds at least one.
        int rowWidth = 0;
        int rowHeight = 0;
        qsizetype rowEnd = rowStart;
        for (; rowEnd < m_items.size(); ++rowEnd) {
            const QLayoutItem *item = m_items[rowEnd];
            if (item->isEmpty())
                continue;
            const QSize hint = item->sizeHint().expandedTo(item->minimumSize());
            const int needed = rowWidth + (rowWidth ? m_horizontalSpacing : 0) + hint.width();
            // The rowWidth test lets a row's first item in even when it is wider than the area, so
            // every row advances and the loop cannot stall. Example: area 100, spacing 6, items 60
            // and 50: 60 + 6 + 50 = 116 exceeds 100, so the 50 starts the next row.
            if (rowWidth && needed > area.width())
                break;
            rowWidth = needed;
            rowHeight = qMax(rowHeight, hint.height());
        }
        if (apply) {
            int x = area.x();
            for (qsizetype i = rowStart; i < rowEnd; ++i) {
                QLayoutItem *item = m_items[i];
                if (item->isEmpty())
                    continue;
                const QSize hint = item->sizeHint().expandedTo(item->minimumSize());
                // The offset rowHeight - hint.height() aligns every item's bottom with the row's:
                // in a row 24 high, an item 18 high sits 6 pixels lower.
                item->setGeometry(QRect(QPoint(x, y + rowHeight - hint.height()), hint));
                x += hint.width() + m_horizontalSpacing;
            }
        }
        // Vertical spacing is added after every row, the last included; the total below takes that
        // last one off.
        y += rowHeight + m_verticalSpacing;
        rowStart = rowEnd;
    }
    // With no items y never moves and the height used is 0. Example: rows 24 and 18 high with
    // spacing 4 move y by 28 and then 22, so used = 50 - 4 = 46.
    const int used = y > area.y() ? y - m_verticalSpacing - area.y() : 0;
    const QMargins m = contentsMargins();
    return used + m.top() + m.bottom();
}
