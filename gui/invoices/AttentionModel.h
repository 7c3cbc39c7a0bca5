#pragma once

#include <QAbstractTableModel>
#include <QDate>
#include <QVector>

// What needs attention, one row per invoice and reason, for a view that
// sorts and chooses a reason through a proxy.
class AttentionModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { ReasonColumn, IdColumn, DateColumn, NumberColumn, OrderColumn, DetailColumn, ColumnCount };
    // A row's reason, as AttentionView::Reason numbers them; and what a
    // column sorts by (numbers as numbers).
    enum Role { ReasonRole = Qt::UserRole, SortRole };

    struct Row
    {
        int reason;
        QString reasonText;
        qint64 idDoc;
        QDate date;
        QString number;
        QString orderId;
        QString detail;
    };

    explicit AttentionModel(QObject *parent = nullptr);

    void setRows(QVector<Row> rows);
    const Row &row(int row) const { return m_rows.at(row); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QVector<Row> m_rows;
};
