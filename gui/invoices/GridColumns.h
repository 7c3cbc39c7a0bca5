#pragma once

#include <QByteArray>
#include <QObject>

class FilterTableHeader;
class QPoint;
class QTableView;

// The invoice grid's columns as the operator arranges them: widths as
// designed for the font, widened for captions and the numbers listed, moved,
// resized and hidden (right click on the captions), kept and restored, or
// put back as designed or in the compact arrangement. Widths the program
// sets are not taken for the operator's choice.
class GridColumns : public QObject
{
    Q_OBJECT
public:
    GridColumns(QTableView *view, FilterTableHeader *header, QObject *parent);

    // The designed widths, scaled to the view's font.
    void fitToCaptions();
    // Numbers shown whole, unless the operator has set the columns.
    void widenForContents();
    // The columns' order, widths and hidden ones, as the operator left
    // them; empty while they are as designed.
    QByteArray layout() const;
    // A layout of another version (or none) gives the default.
    void restore(const QByteArray &layout);
    void reset();
    void compact();

private:
    void showMenu(const QPoint &at);

    QTableView *m_view;
    FilterTableHeader *m_header;
    bool m_chosen = false;    // the operator has resized, moved or hidden a column
    bool m_fitting = false;   // the program sets widths, not the operator
};
