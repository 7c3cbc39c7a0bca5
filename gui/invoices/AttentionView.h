#pragma once

#include "core/invoices/AttentionItem.h"
#include "core/invoices/ErpKeyPair.h"

#include <QDate>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class AttentionModel;
class QSortFilterProxyModel;
class QTableView;

// The logged invoices that are not done, one row per invoice and reason,
// with a count per reason: what the operator looks at first in the morning.
// A row leads to the invoice in the list, or shows its JSON.
class AttentionView : public QWidget
{
    Q_OBJECT
public:
    explicit AttentionView(QWidget *parent = nullptr);

    // The reasons as the operator reads them, in the order shown.
    enum Reason { Refused, OrderPending, NoOrder, SharedErpKey, FutureDate, WriteBackFailed, WriteBackGivenUp, ReasonCount };
    static QString reasonText(Reason reason);

    void setItems(const QList<AttentionItem> &items, const QList<ErpKeyPair> &shared);
    // What waits for the operator: every row but the write-backs given up.
    int count() const { return m_total - m_counts[WriteBackGivenUp]; }
    int count(Reason reason) const { return m_counts[reason]; }

    // The rows of the reason chosen, sorted as the operator chose.
    QTableView *table() const { return m_table; }
    QComboBox *reasonCombo() const { return m_reason; }
    QPushButton *invoiceJsonButton() const { return m_invoiceJson; }
    // Shown while some write-back to the shop failed: tries them all again.
    QPushButton *writeBackRetryButton() const { return m_retryWriteBack; }
    QLabel *messageLabel() const { return m_message; }
    // Says what became of the last "show in list" (empty: nothing to say).
    void setMessage(const QString &text);
    // The invoice of the current row; 0 when there is none.
    qint64 currentIdDoc() const;
    QDate currentDate() const;
    QString currentNumber() const;
    bool currentHasOrder() const;

signals:
    void showInListRequested();
    void invoiceJsonRequested();
    void writeBackRetryRequested();
    // The operator, asked, gives up the write-back of the current row's
    // invoice, or takes it up again.
    void writeBackGiveUpRequested(qint64 idDoc, bool takeUpAgain);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showReason();
    // The give-up buttons follow the current row.
    void showRowActions();
    void askGiveUp(bool takeUpAgain);
    // The model's row of the current row; -1 when there is none.
    int currentRow() const;

    QComboBox *m_reason;
    QTableView *m_table;
    AttentionModel *m_model;
    QSortFilterProxyModel *m_proxy;
    QPushButton *m_showInList;
    QPushButton *m_invoiceJson;
    QPushButton *m_retryWriteBack;
    QPushButton *m_giveUp;
    QPushButton *m_takeUp;
    QLabel *m_empty;
    QLabel *m_message;
    int m_counts[ReasonCount] = {};
    int m_total = 0;
};
