#pragma once

#include <QHeaderView>
#include <QList>

class QLineEdit;

// A horizontal header with an editor under each column label: the grid's
// filter row. Typing in an editor reports the column's new condition at once.
// The row is one Tab stop, the editor last used: Left at an editor's start
// and Right at its end go to the next column shown, as the columns stand.
class FilterTableHeader : public QHeaderView
{
    Q_OBJECT
public:
    explicit FilterTableHeader(QWidget *parent = nullptr);

    void setColumnCount(int count);
    QLineEdit *editor(int column) const { return m_editors.value(column); }
    // The row's Tab stop: the editor last used, else the first shown.
    QLineEdit *tabStop() const { return m_editors.value(m_tabStop); }
    QSize sizeHint() const override;
    // True while any editor holds a condition.
    bool anyFilter() const;
    // Empties every editor (each reports its column's change).
    void clearFilters();
    // Scrolls the table sideways, as little as needed, so that a column and
    // its editor are in view.
    void keepInView(int column);

signals:
    void filterChanged(int column, const QString &text);
    void filtersActiveChanged(bool active);

protected:
    void updateGeometries() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeEditors();
    void makeTabStop(int column);
    // The editor of the column shown step places left (-1) or right (+1) of
    // column, in the columns' order on screen; -1 when there is none.
    int neighbour(int column, int step) const;
    int m_tabStop = -1;
    QList<QLineEdit *> m_editors;
    bool m_active = false;
};
