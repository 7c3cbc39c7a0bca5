/*
 * A read-only table of documents that need attention. setRows replaces the whole list in one model
 * reset, and data maps each Row's fields to its columns. SortRole gives the id as a number so it
 * sorts numerically, while every other column sorts by the same text it shows. ReasonRole returns
 * the raw reason on every column, while the first column shows reasonText.
 */
#include "gui/invoices/AttentionModel.h"

AttentionModel::AttentionModel(QObject *parent) : QAbstractTableModel(parent) {}

void AttentionModel::setRows(QVector<Row> rows)
{
    // A reset instead of row insertions: views drop every index and selection they held, which
    // suits a list that is replaced all at once.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// A flat table: a valid parent index has no rows or columns under it.
int AttentionModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }
int AttentionModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant AttentionModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    // at() requires the row to lie within m_rows.
    const Row &r = m_rows.at(index.row());
    switch (role) {
    case ReasonRole:
        return r.reason;
    case Qt::TextAlignmentRole:
        return index.column() == IdColumn ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
    case Qt::ToolTipRole:
        // One line of the detail in the cell, all of it in the tool tip.
        return index.column() == DetailColumn ? QVariant(r.detail) : QVariant();
    case SortRole:
        if (index.column() == IdColumn)
            return r.idDoc;
        // Falls through, so that every column except the id sorts by its shown text. As text "10"
        // comes before "9"; as numbers, id 9 comes before id 10.
        [[fallthrough]];
    case Qt::DisplayRole:
        switch (Column(index.column())) {
        case ReasonColumn: return r.reasonText;
        case IdColumn: return QString::number(r.idDoc);
        // ISO dates read year first, so sorting them as text also sorts them by date.
        case DateColumn: return r.date.toString(Qt::ISODate);
        case NumberColumn: return r.number;
        case OrderColumn: return r.orderId;
        // Only the text before the first newline; a detail with no newline is shown whole.
        case DetailColumn: return r.detail.section(QLatin1Char('\n'), 0, 0);
        // ColumnCount is listed only so that every enumerator is handled; it is not a real column
        // and gives an empty value.
        case ColumnCount: break;
        }
        return {};
    default:
        return {};
    }
}

QVariant AttentionModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Captions are indexed by column, and the array's size ties their count to ColumnCount; any
    // other section, orientation or role goes to the base class.
    static const char *const captions[ColumnCount] = {"Motiv", "id_doc", "json_doc_date", "json_doc_nr", "order_id", "Detaliu"};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return QString::fromLatin1(captions[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}
