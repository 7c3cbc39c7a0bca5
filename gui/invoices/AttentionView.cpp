#include "gui/invoices/AttentionView.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
enum Column { ReasonColumn, IdColumn, DateColumn, NumberColumn, OrderColumn, DetailColumn, ColumnCount };
constexpr int reasonRole = Qt::UserRole;

// Numbers sort as numbers.
class NumberItem : public QTableWidgetItem
{
public:
    explicit NumberItem(qint64 value) : QTableWidgetItem(QString::number(value)), m_value(value)
    {
        setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    bool operator<(const QTableWidgetItem &other) const override
    {
        return m_value < static_cast<const NumberItem &>(other).m_value;
    }

private:
    qint64 m_value;
};
} // namespace

QString AttentionView::reasonText(Reason reason)
{
    switch (reason) {
    case Refused: return QStringLiteral("Refuzata de TRESK");
    case OrderPending: return QStringLiteral("Comanda nepreluata inca");
    case NoOrder: return QStringLiteral("Fara comanda");
    case SharedErpKey: return QStringLiteral("Aceeasi cheie TRESK ca alta factura");
    case FutureDate: return QStringLiteral("Datata in viitor");
    case ReasonCount: break;
    }
    return {};
}

AttentionView::AttentionView(QWidget *parent)
    : QWidget(parent),
      m_reason(new QComboBox(this)),
      m_table(new QTableWidget(0, ColumnCount, this)),
      m_showInList(new QPushButton(QStringLiteral("Arata in lista"), this)),
      m_invoiceJson(new QPushButton(QStringLiteral("Vezi JSON fact"), this)),
      m_empty(new QLabel(QStringLiteral("Nicio factura nu asteapta nimic: toate sunt in TRESK."), m_table->viewport())),
      m_message(new QLabel(this))
{
    m_reason->setObjectName(QStringLiteral("attentionReasonCombo"));
    m_table->setObjectName(QStringLiteral("attentionTable"));
    m_showInList->setObjectName(QStringLiteral("attentionShowInListButton"));
    m_invoiceJson->setObjectName(QStringLiteral("attentionInvoiceJsonButton"));
    m_message->setObjectName(QStringLiteral("attentionMessageLabel"));
    m_showInList->setToolTip(QStringLiteral("Selecteaza factura in lista de facturi (si Enter sau dublu clic pe rand)"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Motiv"), QStringLiteral("id_doc"), QStringLiteral("json_doc_date"),
                                        QStringLiteral("json_doc_nr"), QStringLiteral("order_id"), QStringLiteral("Detaliu")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setWordWrap(false);
    m_table->installEventFilter(this);
    m_empty->move(8, 8);
    m_empty->hide();
    m_message->setWordWrap(true);
    m_message->setStyleSheet(QStringLiteral("color: #b00000;"));
    m_message->hide();

    auto *top = new QHBoxLayout;
    auto *reasonLabel = new QLabel(QStringLiteral("Motiv"), this);
    reasonLabel->setBuddy(m_reason);
    top->addWidget(reasonLabel);
    top->addWidget(m_reason);
    top->addStretch();
    top->addWidget(m_showInList);
    top->addWidget(m_invoiceJson);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(top);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_message);
    setFocusProxy(m_table);

    connect(m_reason, &QComboBox::currentIndexChanged, this, &AttentionView::showReason);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, &AttentionView::showInListRequested);
    connect(m_showInList, &QPushButton::clicked, this, &AttentionView::showInListRequested);
    connect(m_invoiceJson, &QPushButton::clicked, this, &AttentionView::invoiceJsonRequested);
    setItems({}, {});
}

void AttentionView::addRow(Reason reason, qint64 idDoc, const QDate &date, const QString &number, const QString &orderId,
                           const QString &detail)
{
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    auto *reasonItem = new QTableWidgetItem(reasonText(reason));
    reasonItem->setData(reasonRole, int(reason));
    m_table->setItem(row, ReasonColumn, reasonItem);
    m_table->setItem(row, IdColumn, new NumberItem(idDoc));
    m_table->setItem(row, DateColumn, new QTableWidgetItem(date.toString(Qt::ISODate)));
    m_table->setItem(row, NumberColumn, new QTableWidgetItem(number));
    m_table->setItem(row, OrderColumn, new QTableWidgetItem(orderId));
    // One line of the detail in the cell, all of it in the tool tip.
    auto *detailItem = new QTableWidgetItem(detail.section(QLatin1Char('\n'), 0, 0));
    detailItem->setToolTip(detail);
    m_table->setItem(row, DetailColumn, detailItem);
    ++m_counts[reason];
    ++m_total;
}

void AttentionView::setItems(const QList<AttentionItem> &items, const QList<ErpKeyPair> &shared)
{
    const qint64 keepId = currentIdDoc();
    const int keepReason = m_reason->currentIndex();
    m_table->setSortingEnabled(false);
    m_table->setRowCount(0);
    std::fill(std::begin(m_counts), std::end(m_counts), 0);
    m_total = 0;
    for (const AttentionItem &item : items) {
        const Reason reason = item.reason == AttentionItem::Reason::Refused        ? Refused
                              : item.reason == AttentionItem::Reason::OrderPending ? OrderPending
                              : item.reason == AttentionItem::Reason::NoOrder      ? NoOrder
                                                                                   : FutureDate;
        const QString detail = reason == NoOrder && item.orderId.isEmpty() ? QStringLiteral("factura nu are order_id") : item.detail;
        addRow(reason, item.idDoc, item.date, item.number, item.orderId, detail);
    }
    for (const ErpKeyPair &pair : shared)
        addRow(SharedErpKey, pair.idDoc, pair.date, pair.number, pair.orderId,
               QStringLiteral("cu factura %1 (id_doc %2): TRESK le vede ca un singur document").arg(pair.otherNumber).arg(pair.otherIdDoc));
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(-1, Qt::AscendingOrder);
    m_table->resizeColumnsToContents();

    const QSignalBlocker quiet(m_reason);
    m_reason->clear();
    m_reason->addItem(QStringLiteral("Toate (%1)").arg(m_total), -1);
    for (int r = 0; r < ReasonCount; ++r)
        m_reason->addItem(QStringLiteral("%1 (%2)").arg(reasonText(Reason(r))).arg(m_counts[r]), r);
    m_reason->setCurrentIndex(qMax(0, keepReason));
    showReason();
    for (int row = 0; row < m_table->rowCount(); ++row)
        if (!m_table->isRowHidden(row) && m_table->item(row, IdColumn)->text().toLongLong() == keepId) {
            m_table->setCurrentCell(row, 0);
            return;
        }
}

void AttentionView::showReason()
{
    const int wanted = m_reason->currentData().toInt();
    int shown = 0, first = -1;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const bool show = wanted < 0 || m_table->item(row, ReasonColumn)->data(reasonRole).toInt() == wanted;
        m_table->setRowHidden(row, !show);
        if (show && first < 0)
            first = row;
        shown += show;
    }
    if (first >= 0 && (currentRow() < 0 || m_table->isRowHidden(currentRow())))
        m_table->setCurrentCell(first, 0);
    m_empty->setText(m_total == 0 ? QStringLiteral("Nicio factura nu asteapta nimic: toate sunt in TRESK.")
                                  : QStringLiteral("Nicio factura cu acest motiv."));
    m_empty->adjustSize();
    m_empty->setVisible(shown == 0);
    m_showInList->setEnabled(shown > 0);
    m_invoiceJson->setEnabled(shown > 0);
}

void AttentionView::setMessage(const QString &text)
{
    m_message->setText(text);
    m_message->setVisible(!text.isEmpty());
}

int AttentionView::currentRow() const
{
    const int row = m_table->currentRow();
    return row >= 0 && !m_table->isRowHidden(row) ? row : -1;
}

qint64 AttentionView::currentIdDoc() const
{
    const int row = currentRow();
    return row < 0 ? 0 : m_table->item(row, IdColumn)->text().toLongLong();
}

QDate AttentionView::currentDate() const
{
    const int row = currentRow();
    return row < 0 ? QDate() : QDate::fromString(m_table->item(row, DateColumn)->text(), Qt::ISODate);
}

QString AttentionView::currentNumber() const
{
    const int row = currentRow();
    return row < 0 ? QString() : m_table->item(row, NumberColumn)->text();
}

bool AttentionView::currentHasOrder() const
{
    const qint64 id = currentIdDoc();
    if (id == 0)
        return false;
    // An invoice without an order has a row that says so, whatever its other reasons.
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const int reason = m_table->item(row, ReasonColumn)->data(reasonRole).toInt();
        if ((reason == OrderPending || reason == NoOrder) && m_table->item(row, IdColumn)->text().toLongLong() == id)
            return false;
    }
    return true;
}

bool AttentionView::eventFilter(QObject *watched, QEvent *event)
{
    // Enter on a row leads to the invoice, as a double click does.
    if (watched == m_table && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && currentRow() >= 0) {
            emit showInListRequested();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
