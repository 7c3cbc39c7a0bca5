#pragma once

#include "core/invoices/ListColumn.h"
#include "core/invoices/ListedRows.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QHash>
#include <QVector>

#include <vector>

// The invoice list as the grid shows it: one row per invoice and order
// element, columns in grid order. Every cell is kept as the text the grid
// displays, as the reader made it.
class InvoiceListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using Column = ListColumn::Column;
    using enum ListColumn::Column;


    explicit InvoiceListModel(QObject *parent = nullptr);
    ~InvoiceListModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void clear();
    // A list read in batches: the first batch takes the place of the rows
    // shown, which are kept aside until the read has ended; each next batch
    // is added after the rows. endBatches(true) lets the old rows go (no
    // batch at all: the list is empty); endBatches(false) brings them back.
    // A batch is count rows of rows, from its row from.
    void appendBatch(const ListedRows &rows, int from, int count);
    void endBatches(bool complete);
    bool inBatches() const { return m_batches; }
    // Replaces, in place, the rows of the invoices the rows bring with them:
    // the columns they have, one row of an invoice standing for each of its
    // rows, several (each invoice's rows in their order) one for one. No
    // other row moves. The number of order elements of a listed invoice does
    // not change once fetched.
    void replaceInvoices(const ListedRows &rows);

    const QString &text(int row, int column) const { return m_list.cells[std::size_t(row)][column]; }
    // The cell as the operator reads it, copied or exported: a check box
    // "Da" ticked, "Nu" not; any other cell its text.
    QString shownText(int row, int column) const;
    qint64 idDoc(int row) const { return m_list.ids[std::size_t(row)]; }
    // The gross total as the cell shows it; NaN where there is none.
    double total(int row) const { return m_list.totals[std::size_t(row)]; }
    // The rows of one invoice; empty when the list has none.
    QVector<int> rowsOf(qint64 idDoc) const;
    QDate jsonDocDate(int row) const { return QDate::fromString(text(row, json_doc_date), Qt::ISODate); }

private:
    // The rows stay where the reader made them: the model keeps the reader's
    // batches (shared, not copied) and each row's place in one, so that the
    // window's thread neither copies a cell nor asks the system for memory
    // when rows come. Rows [from, from + count) of a batch are the list's
    // rows [start, start + count).
    struct Block
    {
        ListedRows rows;
        int from = 0;
        int count = 0;
        int start = 0;
    };
    struct List
    {
        std::vector<const QString *> cells;   // each row's first cell
        std::vector<qint64> ids;              // each row's id_doc
        std::vector<double> totals;           // and gross total
        std::vector<Block> blocks;
        QHash<qint64, int> firstRow;   // each invoice's first row
        std::vector<int> nextRow;      // the next row of the same invoice, -1 after its last
    };
    QString *writableRow(int row);
    void addRows(const ListedRows &rows, int from, int count);
    // Lets a list's cells go off the window's thread: freeing a hundred
    // thousand rows takes longer than a pause may.
    static void release(List &&list);

    List m_list;
    List m_previous;
    bool m_batches = false;          // a read in batches has begun and not ended
    bool m_batchShown = false;       // its first batch has taken the old rows' place
};
