#pragma once

#include "core/invoices/ListedRows.h"
#include "gui/invoices/GridColumns.h"

#include <QDate>
#include <QList>
#include <QModelIndex>
#include <QWidget>

class FilterTableHeader;
class IndicatorHeader;
class InvoiceFilterProxy;
class InvoiceListModel;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTableView;
class RecordNavigator;
struct GridStyleSheet;

// The invoice list as the operator works with it: the table with its filter
// row, record indicator, navigator and style; Enter moves to the next cell.
// The rows come from a read the caller makes.
class InvoiceGrid : public QWidget
{
    Q_OBJECT
public:
    explicit InvoiceGrid(QWidget *parent = nullptr);

    QTableView *view() const { return m_view; }
    InvoiceListModel *model() const { return m_model; }
    InvoiceFilterProxy *proxy() const { return m_proxy; }
    FilterTableHeader *filterHeader() const { return m_filterHeader; }
    RecordNavigator *navigator() const { return m_navigator; }
    // "Filtru activ" with its clear-all button, shown while a filter is set.
    QLabel *filterStateLabel() const { return m_filterState; }
    QPushButton *clearFiltersButton() const { return m_clearFilters; }
    // Over the empty grid: why it is empty.
    QLabel *emptyLabel() const { return m_empty; }
    // What the empty grid says when no filter is the cause (empty: the
    // date list's own words).
    void setEmptyMessage(const QString &text);

    // Replaces the rows, keeping the current invoice and column where it is
    // still listed, and the filter row's conditions. The rows come in
    // batches (count rows of rows, from its row from) while the grid takes
    // input: the rows shown stay until the first batch, the current invoice
    // is made current again as soon as its row comes. endLoad(false) (the
    // read failed or was stopped) brings the rows shown before back.
    void appendRows(const ListedRows &rows, int from, int count);
    void endLoad(bool complete);
    // Replaces the rows of the invoices the rows bring, in place.
    void replaceInvoices(const ListedRows &rows);

    // True when a row is shown and current.
    bool hasCurrentRow() const { return currentSourceRow() >= 0; }
    // The current row's value of a list column; empty when there is none.
    QString currentText(int column) const;
    qint64 currentIdDoc() const;
    QDate jsonDocDate() const;
    // The distinct invoices the grid shows after its filter row, in display
    // order; with a column, only those whose value there is empty.
    QList<qint64> shownInvoiceIds(int emptyColumn = -1) const;
    // The captions of the columns shown, in the order shown.
    QStringList shownCaptions() const;
    // What the grid shows, as text: the rows the filter row lets through in
    // display order (only the selected ones when asked), the columns shown
    // in the order shown.
    QList<QStringList> shownRows(bool selectedOnly = false) const;
    // The columns' order, widths and hidden ones, as the operator left them;
    // restoring a layout of another version (or none) gives the default.
    QByteArray columnLayout() const { return m_columns->layout(); }
    void restoreColumnLayout(const QByteArray &layout) { m_columns->restore(layout); }
    // The columns as designed, widths following the font, all shown.
    void resetColumnLayout() { m_columns->reset(); }
    // The compact arrangement: buyer, total and currency after the number.
    void compactColumnLayout() { m_columns->compact(); }
    // The filter row's conditions, column by column, and set again.
    QStringList filterTexts() const;
    void setFilterTexts(const QStringList &texts);
    // Makes an invoice's first row current, when the list has it and the
    // filter row lets it through.
    enum class Selection { Selected, HiddenByFilter, NotListed };
    Selection selectInvoice(qint64 idDoc);
    // The same, the current row left as it is.
    Selection findInvoice(qint64 idDoc) const
    {
        QModelIndex shown;
        return findInvoice(idDoc, &shown);
    }
    // Puts a control of the window's at the right end of the navigator's bar.
    void addToBottomBar(QWidget *widget);
    // Into the filter row: the current column's editor, or the row's Tab
    // stop when that column has none in view.
    void focusFilter();
    // Ctrl+C: the selected rows with the captions, tab-separated.
    void copySelectedRows() const;

signals:
    void currentRowChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int currentSourceRow() const;
    Selection findInvoice(qint64 idDoc, QModelIndex *shown) const;
    void keepACurrentRow();
    void showCurrentRow();
    void applyStyleSheet(const GridStyleSheet &style);
    QList<int> shownColumns() const;
    void showFilterState(bool active);
    void showWhyEmpty();

    InvoiceListModel *m_model;
    InvoiceFilterProxy *m_proxy;
    QTableView *m_view;
    FilterTableHeader *m_filterHeader;
    IndicatorHeader *m_indicator;
    RecordNavigator *m_navigator;
    QLabel *m_filterState;
    QPushButton *m_clearFilters;
    QLabel *m_empty;
    QHBoxLayout *m_bottomBar;
    bool m_loaded = false;
    struct Keep
    {
        qint64 id = 0;
        int row = -1;
        int column = 0;
        bool found = false;
    };
    Keep m_keep;   // the current invoice while rows come in batches
    void rememberCurrent();
    bool restoreCurrent(bool last);
    QString m_emptyMessage;
    GridColumns *m_columns;
};
