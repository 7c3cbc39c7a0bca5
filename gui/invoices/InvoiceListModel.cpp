#include "gui/invoices/InvoiceListModel.h"

#include <QBrush>

#include <array>
#include <cmath>
#include <limits>
#include <QLocale>
#include <QDateTime>
#include <QSqlField>
#include <QSqlRecord>

namespace {
struct ColumnInfo { const char *name; int width; const char *caption; };
// Grid order, widths and captions.
const ColumnInfo columns[InvoiceListModel::ColumnCount] = {
    {"id_doc", 77, nullptr}, {"json_doc_date", 92, nullptr}, {"json_doc_tip", 80, nullptr},
    {"json_doc_nr", 100, nullptr}, {"err_ins_tresk", 160, nullptr}, {"data_doc_tresk", 95, nullptr},
    {"tip_doc_tresk", 78, nullptr}, {"nr_doc_tresk", 100, nullptr}, {"partener", 208, nullptr},
    {"data_stoc", 118, nullptr}, {"da_nu_scazut_total_stoc", 160, nullptr}, {"magazie_sursa", 93, nullptr},
    {"order_id", 91, nullptr}, {"id_doc_extern_cmd", 118, nullptr}, {"sursa_cmd", 100, nullptr},
    {"id_doc_extra_fields_cmd", 150, nullptr}, {"admin_comments_cmd", 138, nullptr},
    {"msg_tip", 153, "msg_tip_efact"}, {"msg_index_incarcare", 143, "index_incarcare_efact"}, {"data_log", 123, nullptr},
    {"cumparator", 180, nullptr}, {"total_brut", 80, nullptr}, {"moneda", 55, nullptr},
};

QString cellText(const QVariant &v, int column, const QLocale &amounts)
{
    if (column == InvoiceListModel::total_brut && !v.isNull())
        return InvoiceListModel::amountText(v.toString(), amounts);
    if (v.isNull())
        return {};
    switch (v.typeId()) {
    case QMetaType::QDateTime:
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case QMetaType::QDate:
        return v.toDate().toString(Qt::ISODate);
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default:
        return v.toString();
    }
}

// Columns whose values repeat from row to row (types, dates, sources,
// states, currencies): each distinct text is kept once and shared by its
// rows, which keeps a list of a hundred thousand rows to a fraction of the
// memory. Numbers and texts of one invoice are left as read.
bool repeats(int column)
{
    using M = InvoiceListModel;
    switch (column) {
    case M::json_doc_date: case M::json_doc_tip: case M::data_doc_tresk: case M::tip_doc_tresk: case M::partener:
    case M::da_nu_scazut_total_stoc: case M::magazie_sursa: case M::sursa_cmd: case M::msg_tip: case M::cumparator:
    case M::moneda:
        return true;
    default:
        return false;
    }
}

QLocale amountLocale()
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}
} // namespace

// The shared copies of one load: a column stops sharing once it shows more
// distinct texts than repeating ones would have.
class SharedTexts
{
public:
    void share(QString &text, int column)
    {
        if (text.isEmpty() || !repeats(column))
            return;
        QHash<QString, QString> &seen = m_seen[column];
        const auto found = seen.constFind(text);
        if (found != seen.cend())
            text = *found;
        else if (seen.size() < maxDistinct)
            seen.insert(text, text);
    }

private:
    static constexpr qsizetype maxDistinct = 20'000;
    std::array<QHash<QString, QString>, InvoiceListModel::ColumnCount> m_seen;
};


const QStringList &InvoiceListModel::queryColumns()
{
    static const QStringList names{
        QStringLiteral("id_doc"), QStringLiteral("json_doc_date"), QStringLiteral("json_doc_tip"),
        QStringLiteral("json_doc_nr"), QStringLiteral("err_ins_tresk"), QStringLiteral("data_log"),
        QStringLiteral("order_id"), QStringLiteral("id_doc_extern_cmd"), QStringLiteral("sursa_cmd"),
        QStringLiteral("id_doc_extra_fields_cmd"), QStringLiteral("admin_comments_cmd"),
        QStringLiteral("data_doc_tresk"), QStringLiteral("tip_doc_tresk"), QStringLiteral("nr_doc_tresk"),
        QStringLiteral("partener"), QStringLiteral("data_stoc"), QStringLiteral("da_nu_scazut_total_stoc"),
        QStringLiteral("magazie_sursa"), QStringLiteral("msg_tip"), QStringLiteral("msg_index_incarcare"),
        QStringLiteral("cumparator"), QStringLiteral("total_brut"), QStringLiteral("moneda")};
    return names;
}

QString InvoiceListModel::amountText(const QString &json, const QLocale &locale)
{
    bool ok = false;
    const double v = json.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return json;
    return locale.toString(v, 'f', 2);
}

QString InvoiceListModel::amountText(const QString &json) { return amountText(json, amountLocale()); }

double InvoiceListModel::amountValue(const QString &text)
{
    const QLocale locale = amountLocale();
    bool ok = false;
    const double v = locale.toDouble(text, &ok);
    return ok ? v : std::numeric_limits<double>::quiet_NaN();
}

QString InvoiceListModel::columnName(int column) { return QString::fromLatin1(columns[column].name); }
int InvoiceListModel::columnWidth(int column) { return columns[column].width; }

InvoiceListModel::InvoiceListModel(QObject *parent) : QAbstractTableModel(parent) {}

int InvoiceListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_rows; }
int InvoiceListModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant InvoiceListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const QString &t = text(index.row(), index.column());
    if (index.column() == da_nu_scazut_total_stoc) {
        if (role == Qt::CheckStateRole && !t.isEmpty())
            return t == QLatin1String("True") ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::DisplayRole)
            return QVariant();
    }
    if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ToolTipRole)
        return t;
    if (role == Qt::TextAlignmentRole && isNumeric(index.column()))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant InvoiceListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return QString::fromLatin1(columns[section].caption ? columns[section].caption : columns[section].name);
    return QAbstractTableModel::headerData(section, orientation, role);
}

// For each grid column, the index of the query column that fills it.
static std::array<int, InvoiceListModel::ColumnCount> gridToQuery(const QSqlRecord &record)
{
    std::array<int, InvoiceListModel::ColumnCount> map{};
    for (int c = 0; c < InvoiceListModel::ColumnCount; ++c)
        map[c] = record.indexOf(InvoiceListModel::columnName(c));
    return map;
}

InvoiceListModel::~InvoiceListModel() = default;

void InvoiceListModel::appendBatch(const QList<QSqlRecord> &records)
{
    if (!m_batches) {
        m_batches = true;
        m_batchShown = false;
    }
    if (records.isEmpty())
        return;
    if (!m_batchShown)
        m_shared = std::make_unique<SharedTexts>();
    const auto map = gridToQuery(records.first());
    const QLocale amounts = amountLocale();
    std::vector<QString> cells;
    cells.reserve(std::size_t(records.size()) * ColumnCount);
    for (const QSqlRecord &record : records)
        for (int c = 0; c < ColumnCount; ++c) {
            cells.push_back(map[c] >= 0 ? cellText(record.value(map[c]), c, amounts) : QString());
            m_shared->share(cells.back(), c);
        }
    const int added = int(records.size());
    if (!m_batchShown) {
        m_batchShown = true;
        beginResetModel();
        m_previousCells = std::exchange(m_cells, std::move(cells));
        m_previousRows = std::exchange(m_rows, added);
        indexRows();
        endResetModel();
        return;
    }
    beginInsertRows({}, m_rows, m_rows + added - 1);
    m_cells.insert(m_cells.end(), std::make_move_iterator(cells.begin()), std::make_move_iterator(cells.end()));
    const int from = m_rows;
    m_rows += added;
    indexRows(from);
    endInsertRows();
}

void InvoiceListModel::endBatches(bool complete)
{
    if (!m_batches)
        return;
    m_batches = false;
    m_shared.reset();
    if (complete && !m_batchShown) {
        clear();
    } else if (!complete && m_batchShown) {
        beginResetModel();
        m_cells = std::move(m_previousCells);
        m_rows = m_previousRows;
        indexRows();
        endResetModel();
    }
    m_previousCells = {};
    m_previousRows = 0;
}

void InvoiceListModel::clear()
{
    beginResetModel();
    m_cells.clear();
    m_rows = 0;
    m_rowsById.clear();
    endResetModel();
}

void InvoiceListModel::indexRows(int from)
{
    if (from == 0) {
        m_rowsById.clear();
        m_rowsById.reserve(m_rows);
    }
    for (int r = from; r < m_rows; ++r)
        m_rowsById[idDoc(r)].append(r);
}

void InvoiceListModel::replaceInvoices(const QList<QSqlRecord> &records)
{
    if (records.isEmpty())
        return;
    const auto map = gridToQuery(records.first());
    const QLocale amounts = amountLocale();
    QHash<qint64, int> taken;   // rows of each invoice overwritten so far
    for (const QSqlRecord &record : records) {
        QVector<QString> fresh(ColumnCount);
        for (int c = 0; c < ColumnCount; ++c)
            if (map[c] >= 0)
                fresh[c] = cellText(record.value(map[c]), c, amounts);
        const qint64 id = fresh[id_doc].toLongLong();
        const QVector<int> rows = m_rowsById.value(id);
        int &i = taken[id];
        if (i >= rows.size())
            continue;
        for (int c = 0; c < ColumnCount; ++c)
            m_cells[std::size_t(rows[i]) * ColumnCount + c] = fresh[c];
        emit dataChanged(index(rows[i], 0), index(rows[i], ColumnCount - 1));
        ++i;
    }
}

