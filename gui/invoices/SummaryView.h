#pragma once

#include <QWidget>

class InvoiceGrid;
class QGridLayout;
class QLabel;

// Counts and gross totals of the invoices the grid shows (after its date and
// filter row), by state and by order source, drawn as bars. Follows the grid
// while it is in sight.
class SummaryView : public QWidget
{
    Q_OBJECT
public:
    explicit SummaryView(InvoiceGrid *grid, QWidget *parent = nullptr);

    // What the bars say, a line each: "<name>: <n> facturi, <totals>", the
    // states first, then the sources; the first line is the whole.
    QStringList lines() const { return m_lines; }
    // Reads the grid again now.
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void gridChanged();
    void addSection(const QString &title);
    void addBar(const QString &name, int invoices, int most, const QString &totals);

    InvoiceGrid *m_grid;
    QWidget *m_bars;
    QGridLayout *m_barsLayout;
    QLabel *m_heading;
    QStringList m_lines;
    bool m_stale = true;
    bool m_refreshQueued = false;
    int m_row = 0;
};
