#pragma once

#include <QAbstractTableModel>
#include <QDate>
#include <QHash>
#include <QSqlRecord>
#include <QStringList>
#include <QVector>

class QLocale;
class SharedTexts;

#include <memory>

// The invoice list as the grid shows it: one row per invoice and order
// element, columns in grid order. Every cell is kept as the text the grid
// displays.
class InvoiceListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        id_doc, json_doc_date, json_doc_tip, json_doc_nr, err_ins_tresk, data_doc_tresk, tip_doc_tresk,
        nr_doc_tresk, partener, data_stoc, da_nu_scazut_total_stoc, magazie_sursa, order_id, id_doc_extern_cmd,
        sursa_cmd, id_doc_extra_fields_cmd, admin_comments_cmd, msg_tip, msg_index_incarcare, data_log,
        // After the designed ones: who bought, for how much, in what currency.
        cumparator, total_brut, moneda, ColumnCount
    };
    // The list query's columns, in the order it selects them.
    static const QStringList &queryColumns();
    static QString columnName(int column);
    static int columnWidth(int column);
    static bool isNumeric(int column) { return column == id_doc || column == total_brut; }
    // A gross total as the grid shows it: two decimals in the operator's
    // notation, no group separator; text that is no number stays as it is.
    static QString amountText(const QString &json);
    static QString amountText(const QString &json, const QLocale &locale);
    // The amount a total_brut cell shows; NaN when there is none.
    static double amountValue(const QString &text);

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
    void appendBatch(const QList<QSqlRecord> &records);
    void endBatches(bool complete);
    bool inBatches() const { return m_batches; }
    // Replaces the rows of the invoices the records bring with them (the
    // list's columns, each invoice's rows in their order), in place; no other
    // row moves. The number of order elements of a listed invoice does not
    // change once fetched.
    void replaceInvoices(const QList<QSqlRecord> &records);

    const QString &text(int row, int column) const { return m_cells[std::size_t(row) * ColumnCount + column]; }
    qint64 idDoc(int row) const { return text(row, id_doc).toLongLong(); }
    // The rows of one invoice; empty when the list has none.
    QVector<int> rowsOf(qint64 idDoc) const { return m_rowsById.value(idDoc); }
    QDate jsonDocDate(int row) const { return QDate::fromString(text(row, json_doc_date), Qt::ISODate); }

private:
    void indexRows(int from = 0);

    int m_rows = 0;
    std::vector<QString> m_cells;
    QHash<qint64, QVector<int>> m_rowsById;
    bool m_batches = false;          // a read in batches has begun and not ended
    bool m_batchShown = false;       // its first batch has taken the old rows' place
    int m_previousRows = 0;
    std::vector<QString> m_previousCells;
    std::unique_ptr<SharedTexts> m_shared;
};
