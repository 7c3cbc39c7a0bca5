#pragma once

#include "core/invoices/ListColumn.h"

#include <QList>
#include <QString>

#include <array>

// Rows of the invoice list as the grid shows them: each cell's text, row
// after row, ListColumn::ColumnCount cells a row, and beside them the
// numbers the list sorts and adds up by: each row's id_doc and gross total
// (NaN where it has none). A copy shares the cells with its original until
// one of them changes.
class ListedRows
{
public:
    static constexpr int columns = ListColumn::ColumnCount;
    static_assert(columns <= 32);
    // How far back the list starts unless the operator chooses otherwise.
    static constexpr int defaultDays = 30;

    int rowCount() const { return int(m_cells.size() / columns); }
    bool isEmpty() const { return m_cells.isEmpty(); }
    const QString &text(int row, int column) const { return m_cells.at(qsizetype(row) * columns + column); }
    qint64 idDoc(int row) const { return m_ids.at(row); }
    double total(int row) const { return m_totals.at(row); }
    // A row's cells, in column order.
    const QString *row(int row) const { return m_cells.constData() + qsizetype(row) * columns; }

    // Whether the statement the rows come from has that column: rows of an
    // invoice's ERP state leave the columns read from its JSON empty.
    bool hasColumn(int column) const { return m_columns & (1u << column); }
    void setColumns(quint32 columns) { m_columns = columns; }

    // The cells of a row to change in place: rows shared with a copy are
    // first made this one's own, so the pointer may differ from row()'s.
    QString *writableRow(int row) { return m_cells.data() + qsizetype(row) * columns; }
    // Whether the two hold the same cells, shared rather than copied.
    bool sharesCellsWith(const ListedRows &other) const { return m_cells.isSharedWith(other.m_cells); }

    void reserve(int rows)
    {
        m_cells.reserve(qsizetype(rows) * columns);
        m_ids.reserve(rows);
        m_totals.reserve(rows);
    }
    // Lets the room reserved beyond the rows go.
    void squeeze()
    {
        m_cells.squeeze();
        m_ids.squeeze();
        m_totals.squeeze();
    }
    // Adds a row, taking its cells.
    void append(std::array<QString, columns> &&cells, qint64 idDoc, double total)
    {
        for (QString &cell : cells)
            m_cells.append(std::move(cell));
        m_ids.append(idDoc);
        m_totals.append(total);
    }
    void clear()
    {
        m_cells.clear();
        m_ids.clear();
        m_totals.clear();
    }

private:
    QList<QString> m_cells;
    QList<qint64> m_ids;
    QList<double> m_totals;
    quint32 m_columns = (1u << columns) - 1;
};
