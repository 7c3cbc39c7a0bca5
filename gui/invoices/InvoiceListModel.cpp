/*
 * Keeps the grid's rows as pointers into the reader's batches rather than as copies. addRows
 * records each row's first cell, id and total, and links the rows of one invoice into a chain that
 * rowsOf walks. appendBatch and endBatches swap whole lists in and out, so that a read in batches
 * can be undone. release frees a dropped list's batches on the thread pool. replaceInvoices writes
 * new text in place through writableRow, which gives a block cells of its own before its first
 * change.
 */
#include "gui/invoices/InvoiceListModel.h"

#include <QThreadPool>

#include <algorithm>
#include <memory>

InvoiceListModel::InvoiceListModel(QObject *parent) : QAbstractTableModel(parent) {}

InvoiceListModel::~InvoiceListModel() = default;

// A flat table: a valid parent has no children.
int InvoiceListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_list.cells.size()); }
int InvoiceListModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant InvoiceListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const QString &t = text(index.row(), index.column());
    // Check-box columns give a tick state only for non-empty text, "True" ticked and any other
    // text not. Their display text is hidden so only the box shows, while edit and tooltip roles
    // still return the raw text below.
    if (ListColumn::kind(index.column()) == ListColumn::Kind::CheckBox) {
        if (role == Qt::CheckStateRole && !t.isEmpty())
            return t == QLatin1String("True") ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::DisplayRole)
            return QVariant();
    }
    if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ToolTipRole)
        return t;
    if (role == Qt::TextAlignmentRole && ListColumn::isNumeric(index.column()))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QString InvoiceListModel::shownText(int row, int column) const
{
    const QString &t = text(row, column);
    if (ListColumn::kind(column) != ListColumn::Kind::CheckBox || t.isEmpty())
        return t;
    return t == QLatin1String("True") ? QStringLiteral("Da") : QStringLiteral("Nu");
}

QVariant InvoiceListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Captions only for existing horizontal sections; everything else, row headers included, comes
    // from the base class.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return ListColumn::caption(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

QVector<int> InvoiceListModel::rowsOf(qint64 idDoc) const
{
    QVector<int> rows;
    // Follows the chain from firstRow; an invoice not listed starts at -1 and yields an empty
    // result.
    for (int row = m_list.firstRow.value(idDoc, -1); row >= 0; row = m_list.nextRow[std::size_t(row)])
        rows.append(row);
    return rows;
}

void InvoiceListModel::addRows(const ListedRows &rows, int from, int count)
{
    // A batch that continues right where the last block stops, over the same cells, widens that
    // block instead of adding one. This keeps blocks few and writableRow's search short. A new
    // block's start is the row count before these rows.
    if (!m_list.blocks.empty() && m_list.blocks.back().rows.sharesCellsWith(rows)
        && m_list.blocks.back().from + m_list.blocks.back().count == from)
        m_list.blocks.back().count += count;
    else
        m_list.blocks.push_back({rows, from, count, int(m_list.cells.size())});
    // The rows' cells as the block keeps them.
    const ListedRows &kept = m_list.blocks.back().rows;
    // Holds row + 1, so the 0 that operator[] inserts for an id not yet met means no row of it in
    // this call.
    QHash<qint64, int> lastRow;   // of the invoices met in these rows
    for (int i = 0; i < count; ++i) {
        const int row = int(m_list.cells.size());
        const QString *cells = kept.row(from + i);
        const qint64 id = kept.idDoc(from + i);
        m_list.cells.push_back(cells);
        m_list.ids.push_back(id);
        m_list.totals.push_back(kept.total(from + i));
        m_list.nextRow.push_back(-1);
        // An invoice's rows come one after another; one met again later
        // (a list is read twice over) is chained after its last row.
        int &last = lastRow[id];
        // Example: invoice 7 at list rows 0 and 1 of one call. Row 0 finds last 0 and no firstRow,
        // so firstRow[7] = 0 and last becomes 1. Row 1 finds last 1 and sets nextRow[0] = 1.
        if (last > 0) {
            m_list.nextRow[std::size_t(last) - 1] = row;
        } else {
            const auto first = m_list.firstRow.constFind(id);
            if (first == m_list.firstRow.cend()) {
                m_list.firstRow.insert(id, row);
            } else {
                // An invoice met in an earlier call has its chain walked to the end once per call;
                // after that, lastRow links its further rows directly.
                int end = *first;
                while (m_list.nextRow[std::size_t(end)] >= 0)
                    end = m_list.nextRow[std::size_t(end)];
                m_list.nextRow[std::size_t(end)] = row;
            }
        }
        last = row + 1;
    }
}

// A batch still shared with rows waiting to come in is made the model's own
// before one of its rows changes: its rows' cells move, the waiting rows
// keep theirs.
QString *InvoiceListModel::writableRow(int row)
{
    // upper_bound finds the first block starting after row; the block before it holds the row,
    // since blocks are in start order and the first starts at 0.
    auto block = std::upper_bound(m_list.blocks.begin(), m_list.blocks.end(), row,
                                  [](int r, const Block &b) { return r < b.start; });
    Q_ASSERT(block != m_list.blocks.begin());
    --block;
    // Asking the batch for its first row writable may hand back different cells. When the pointer
    // differs from the one kept, every row of the block is repointed, rows lying ColumnCount cells
    // apart. Example: start 100 and row 103 give first + 3 × ColumnCount.
    QString *const first = block->rows.writableRow(block->from);
    if (first != m_list.cells[std::size_t(block->start)]) {
        for (int i = 0; i < block->count; ++i)
            m_list.cells[std::size_t(block->start + i)] = first + std::size_t(i) * ColumnCount;
    }
    return first + std::size_t(row - block->start) * ColumnCount;
}

void InvoiceListModel::release(List &&list)
{
    // An empty list holds no batch, so no task is started.
    if (list.blocks.empty())
        return;
    auto going = std::make_shared<List>(std::move(list));
    // Only clearing the blocks runs on the pool. The list is moved into a shared pointer that the
    // task captures, so its batches stay alive until the task clears them.
    QThreadPool::globalInstance()->start([going] { going->blocks.clear(); });
}

void InvoiceListModel::appendBatch(const ListedRows &rows, int from, int count)
{
    // The first call of a read marks it begun even when it has no rows, so that endBatches knows a
    // read took place.
    if (!m_batches) {
        m_batches = true;
        m_batchShown = false;
    }
    // An empty batch changes nothing: the old rows stay shown until a real row comes.
    if (count <= 0)
        return;
    // The first rows replace the shown list in one reset; the old list waits in m_previous for
    // endBatches.
    if (!m_batchShown) {
        m_batchShown = true;
        beginResetModel();
        m_previous = std::exchange(m_list, List{});
        addRows(rows, from, count);
        endResetModel();
        return;
    }
    // Later batches are announced as rows inserted at the end rather than as a reset.
    beginInsertRows({}, rowCount(), rowCount() + count - 1);
    addRows(rows, from, count);
    endInsertRows();
}

void InvoiceListModel::endBatches(bool complete)
{
    if (!m_batches)
        return;
    m_batches = false;
    // Complete with no rows shown empties the list. Stopped after rows came puts the old list back
    // and lets the read's rows go. Complete with rows keeps them. Stopped before any row leaves
    // the old list, which never left.
    if (complete && !m_batchShown) {
        clear();
    } else if (!complete && m_batchShown) {
        beginResetModel();
        release(std::exchange(m_list, std::move(m_previous)));
        endResetModel();
    }
    // Whatever is still kept aside is let go in every case.
    release(std::exchange(m_previous, List{}));
}

void InvoiceListModel::clear()
{
    beginResetModel();
    release(std::exchange(m_list, List{}));
    endResetModel();
}

// Example: invoice 5 is listed at rows 10, 11 and 12. One incoming row writes its columns into all
// three. Three incoming rows go to 10, 11 and 12 in turn, and a fourth would find no listed row
// and be dropped. Invoices not listed are skipped.
void InvoiceListModel::replaceInvoices(const ListedRows &rows)
{
    QHash<qint64, int> given;   // rows each invoice brings
    for (int r = 0; r < rows.rowCount(); ++r)
        ++given[rows.idDoc(r)];
    QHash<qint64, int> taken;   // of them, used so far
    for (int r = 0; r < rows.rowCount(); ++r) {
        const qint64 id = rows.idDoc(r);
        const QVector<int> listed = rowsOf(id);
        // One row for the invoice (its ERP state, say) stands for each of
        // its rows; several replace its rows one for one.
        QVector<int> targets = listed;
        if (given.value(id) > 1) {
            const int i = taken[id]++;
            targets = i < listed.size() ? QVector<int>{listed[i]} : QVector<int>{};
        }
        // Only the columns the incoming rows carry are written; the total changes only when the
        // gross total column comes with them.
        for (const int row : targets) {
            QString *cells = writableRow(row);
            for (int c = 0; c < ColumnCount; ++c)
                if (rows.hasColumn(c))
                    cells[c] = rows.text(r, c);
            if (rows.hasColumn(total_brut))
                m_list.totals[std::size_t(row)] = rows.total(r);
            // One dataChanged per row, since an invoice's rows need not be adjacent.
            emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
        }
    }
}
