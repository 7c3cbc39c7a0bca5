/*
 * Builds the attention tab: a reason combo above a table whose proxy filters the model by
 * ReasonRole and sorts by SortRole, with buttons for showing the invoice, its JSON and write-back
 * actions. setItems turns each AttentionItem and each ErpKeyPair into model rows, recounts per
 * reason and rebuilds the combo with those counts. It then reapplies the chosen reason through
 * showReason and tries to keep the same invoice current. showReason sets the filter, the empty
 * label and the buttons, and ends in showRowActions, which follows the current row's reason. The
 * current* getters map the proxy's current index back to a model row.
 */
#include "gui/invoices/AttentionView.h"

#include "gui/common/Question.h"
#include "gui/invoices/AttentionModel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

using Column = AttentionModel::Column;

// These texts label both the model rows and the combo entries; ReasonCount and any unlisted value
// give an empty string.
QString AttentionView::reasonText(Reason reason)
{
    switch (reason) {
    case Refused: return QStringLiteral("Refuzata de TRESK");
    case OrderPending: return QStringLiteral("Comanda nepreluata inca");
    case NoOrder: return QStringLiteral("Fara comanda");
    case SharedErpKey: return QStringLiteral("Aceeasi cheie TRESK ca alta factura");
    case FutureDate: return QStringLiteral("Datata in viitor");
    case WriteBackFailed: return QStringLiteral("Nescrisa in BaseLinker");
    case WriteBackGivenUp: return QStringLiteral("Scriere in BaseLinker abandonata");
    case ReasonCount: break;
    }
    return {};
}

AttentionView::AttentionView(QWidget *parent)
    : QWidget(parent),
      m_reason(new QComboBox(this)),
      m_table(new QTableView(this)),
      m_model(new AttentionModel(this)),
      m_proxy(new QSortFilterProxyModel(this)),
      m_showInList(new QPushButton(QStringLiteral("Arata in lista"), this)),
      m_invoiceJson(new QPushButton(QStringLiteral("Vezi JSON fact"), this)),
      m_retryWriteBack(new QPushButton(QStringLiteral("Scrie din nou in BaseLinker"), this)),
      m_giveUp(new QPushButton(QStringLiteral("Renunta la scriere"), this)),
      m_takeUp(new QPushButton(QStringLiteral("Reia scrierea"), this)),
      m_empty(new QLabel(QStringLiteral("Nicio factura nu asteapta nimic: toate sunt in TRESK."), m_table->viewport())),
      m_message(new QLabel(this))
{
    m_reason->setObjectName(QStringLiteral("attentionReasonCombo"));
    m_table->setObjectName(QStringLiteral("attentionTable"));
    m_showInList->setObjectName(QStringLiteral("attentionShowInListButton"));
    m_invoiceJson->setObjectName(QStringLiteral("attentionInvoiceJsonButton"));
    m_message->setObjectName(QStringLiteral("attentionMessageLabel"));
    m_retryWriteBack->setObjectName(QStringLiteral("attentionRetryWriteBackButton"));
    m_retryWriteBack->setToolTip(QStringLiteral("Trimite din nou in BaseLinker statusurile si numerele care nu au putut fi scrise"));
    // Hidden until setItems finds at least one WriteBackFailed row.
    m_retryWriteBack->hide();
    m_giveUp->setObjectName(QStringLiteral("attentionGiveUpButton"));
    m_giveUp->setToolTip(QStringLiteral("Nu mai scrie in BaseLinker pentru factura selectata (de exemplu o comanda stearsa din magazin); "
                                        "rularile nu o mai incearca si nu mai esueaza din cauza ei"));
    // This and the take-up button are shown only by showRowActions, according to the current row's
    // reason.
    m_giveUp->hide();
    m_takeUp->setObjectName(QStringLiteral("attentionTakeUpButton"));
    m_takeUp->setToolTip(QStringLiteral("Scrie din nou in BaseLinker, la urmatoarea scriere, pentru factura selectata"));
    m_takeUp->hide();
    m_showInList->setToolTip(QStringLiteral("Selecteaza factura in lista de facturi (si Enter sau dublu clic pe rand)"));
    m_proxy->setSourceModel(m_model);
    // Sorting by SortRole makes numbers sort as numbers. Filtering uses the reason column's
    // ReasonRole, matched against the pattern showReason sets.
    m_proxy->setSortRole(AttentionModel::SortRole);
    m_proxy->setFilterRole(AttentionModel::ReasonRole);
    m_proxy->setFilterKeyColumn(Column::ReasonColumn);
    m_table->setModel(m_proxy);
    m_table->setSortingEnabled(true);
    // Column -1 means no sort: rows keep the model's order until the operator clicks a caption.
    m_table->sortByColumn(-1, Qt::AscendingOrder);
    // Columns fit what the first rows hold: measuring thousands would hold
    // the window each time the list is read.
    m_table->horizontalHeader()->setResizeContentsPrecision(100);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setTabKeyNavigation(false);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setWordWrap(false);
    m_table->installEventFilter(this);
    // The label is a child of the table's viewport, placed at its top-left so it shows over an
    // empty table without taking layout space.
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
    top->addWidget(m_retryWriteBack);
    top->addWidget(m_giveUp);
    top->addWidget(m_takeUp);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(top);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_message);
    // Focusing the view focuses the table, so Enter reaches the event filter.
    setFocusProxy(m_table);

    connect(m_reason, &QComboBox::currentIndexChanged, this, &AttentionView::showReason);
    connect(m_table, &QTableView::doubleClicked, this, &AttentionView::showInListRequested);
    connect(m_showInList, &QPushButton::clicked, this, &AttentionView::showInListRequested);
    connect(m_invoiceJson, &QPushButton::clicked, this, &AttentionView::invoiceJsonRequested);
    connect(m_retryWriteBack, &QPushButton::clicked, this, &AttentionView::writeBackRetryRequested);
    connect(m_giveUp, &QPushButton::clicked, this, [this] { askGiveUp(false); });
    connect(m_takeUp, &QPushButton::clicked, this, [this] { askGiveUp(true); });
    // The selection model exists only once setModel has run, so this connect must come after it.
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &AttentionView::showRowActions);
    // Fills the combo with zero counts and shows the empty label before any read arrives.
    setItems({}, {});
}

void AttentionView::setItems(const QList<AttentionItem> &items, const QList<ErpKeyPair> &shared)
{
    // The current invoice and reason index are taken before the model and combo are refilled,
    // because refilling changes both. On the first call the combo is empty, so keepReason is -1.
    const qint64 keepId = currentIdDoc();
    const int keepReason = m_reason->currentIndex();
    std::fill(std::begin(m_counts), std::end(m_counts), 0);
    QVector<AttentionModel::Row> rows;
    // One row per item plus one per pair. An invoice with several reasons, or one sharing a key,
    // gets several rows.
    rows.reserve(items.size() + shared.size());
    const auto add = [&](Reason reason, qint64 idDoc, const QDate &date, const QString &number, const QString &orderId,
                         const QString &detail) {
        rows.append({reason, reasonText(reason), idDoc, date, number, orderId, detail});
        ++m_counts[reason];
    };
    for (const AttentionItem &item : items) {
        // Every reason not named here, WriteBackFailed included, becomes WriteBackFailed.
        const Reason reason = item.reason == AttentionItem::Reason::Refused        ? Refused
                              : item.reason == AttentionItem::Reason::OrderPending ? OrderPending
                              : item.reason == AttentionItem::Reason::NoOrder      ? NoOrder
                              : item.reason == AttentionItem::Reason::FutureDate   ? FutureDate
                              : item.reason == AttentionItem::Reason::WriteBackGivenUp ? WriteBackGivenUp
                                                                                   : WriteBackFailed;
        // A NoOrder item with no order_id gets a fixed detail; otherwise the item's own detail is
        // kept.
        const QString detail = reason == NoOrder && item.orderId.isEmpty() ? QStringLiteral("factura nu are order_id") : item.detail;
        add(reason, item.idDoc, item.date, item.number, item.orderId, detail);
    }
    for (const ErpKeyPair &pair : shared)
        add(SharedErpKey, pair.idDoc, pair.date, pair.number, pair.orderId,
            QStringLiteral("cu factura %1 (id_doc %2): TRESK le vede ca un singur document").arg(pair.otherNumber, QString::number(pair.otherIdDoc)));
    // The total includes given-up write-backs; count() subtracts them for the tab.
    m_total = int(rows.size());
    m_retryWriteBack->setVisible(m_counts[WriteBackFailed] > 0);
    m_model->setRows(std::move(rows));
    m_table->resizeColumnsToContents();

    // Without the blocker, clearing and refilling the combo would call showReason on a half-filled
    // combo. It is called once below instead.
    const QSignalBlocker quiet(m_reason);
    m_reason->clear();
    // Data -1 stands for all reasons, and reason r has data r at index r+1. The combo always has
    // ReasonCount+1 entries, so keepReason stays valid; qMax turns the first call's -1 into
    // "Toate".
    m_reason->addItem(QStringLiteral("Toate (%1)").arg(m_total), -1);
    for (int r = 0; r < ReasonCount; ++r)
        m_reason->addItem(QStringLiteral("%1 (%2)").arg(reasonText(Reason(r)), QString::number(m_counts[r])), r);
    m_reason->setCurrentIndex(qMax(0, keepReason));
    showReason();
    // This searches the shown rows for the kept invoice and makes the first match current. If none
    // matches, the row showReason chose stays current.
    for (int row = 0; row < m_proxy->rowCount(); ++row)
        if (m_model->row(m_proxy->mapToSource(m_proxy->index(row, 0)).row()).idDoc == keepId) {
            m_table->setCurrentIndex(m_proxy->index(row, 0));
            return;
        }
}

void AttentionView::showReason()
{
    const int wanted = m_reason->currentData().toInt();
    // -1 gives an empty pattern, which matches every row. Otherwise the anchored pattern matches
    // exactly one reason, e.g. SharedErpKey gives "^3$".
    m_proxy->setFilterRegularExpression(wanted < 0 ? QString() : QStringLiteral("^%1$").arg(wanted));
    const int shown = m_proxy->rowCount();
    // Row 0 becomes current only when nothing is, so a row already current is left alone.
    if (shown > 0 && !m_table->currentIndex().isValid())
        m_table->setCurrentIndex(m_proxy->index(0, 0));
    // The text separates a log with no rows at all from a reason with none.
    m_empty->setText(m_total == 0 ? QStringLiteral("Nicio factura nu asteapta nimic: toate sunt in TRESK.")
                                  : QStringLiteral("Nicio factura cu acest motiv."));
    // The label is outside any layout, so it is sized by hand to fit its text.
    m_empty->adjustSize();
    m_empty->setVisible(shown == 0);
    // With nothing shown, neither action has a row to act on.
    m_showInList->setEnabled(shown > 0);
    m_invoiceJson->setEnabled(shown > 0);
    showRowActions();
}

void AttentionView::showRowActions()
{
    const int row = currentRow();
    // ReasonCount stands for "no current row" and hides both buttons.
    const Reason reason = row < 0 ? ReasonCount : Reason(m_model->row(row).reason);
    m_giveUp->setVisible(reason == WriteBackFailed);
    m_takeUp->setVisible(reason == WriteBackGivenUp);
}

// An order the shop no longer has (deleted, say) is given up after a
// question, and may be taken up again.
void AttentionView::askGiveUp(bool takeUpAgain)
{
    const qint64 id = currentIdDoc();
    if (id == 0)
        return;
    // id is not 0 here, so currentRow() is at least 0. The text reads like "factura N (id_doc I,
    // comanda O)".
    const QString invoice = QStringLiteral("factura ") + currentNumber() + QStringLiteral(" (id_doc ") + QString::number(id)
                            + QStringLiteral(", comanda ") + m_model->row(currentRow()).orderId + QStringLiteral(")");
    const QString question = takeUpAgain
                                 ? QStringLiteral("Reluati scrierea in BaseLinker pentru ") + invoice
                                       + QStringLiteral("? O incearca din nou urmatoarea scriere.")
                                 : QStringLiteral("Renuntati la scrierea in BaseLinker pentru ") + invoice
                                       + QStringLiteral("? Nicio rulare nu o mai incearca si nu mai esueaza din cauza ei; o puteti "
                                                        "relua de aici, din \u00ab") + reasonText(WriteBackGivenUp)
                                       + QStringLiteral("\u00bb.");
    // The signal goes out only when askYesNo returns true.
    if (askYesNo(this, question))
        emit writeBackGiveUpRequested(id, takeUpAgain);
}

void AttentionView::setMessage(const QString &text)
{
    m_message->setText(text);
    // An empty text hides the label, so it takes no room under the table.
    m_message->setVisible(!text.isEmpty());
}

int AttentionView::currentRow() const
{
    const QModelIndex current = m_table->currentIndex();
    // The table shows proxy rows (filtered and sorted); m_model->row needs the source row.
    return current.isValid() ? m_proxy->mapToSource(current).row() : -1;
}

qint64 AttentionView::currentIdDoc() const
{
    const int row = currentRow();
    return row < 0 ? 0 : m_model->row(row).idDoc;
}

QDate AttentionView::currentDate() const
{
    const int row = currentRow();
    return row < 0 ? QDate() : m_model->row(row).date;
}

QString AttentionView::currentNumber() const
{
    const int row = currentRow();
    return row < 0 ? QString() : m_model->row(row).number;
}

bool AttentionView::currentHasOrder() const
{
    const qint64 id = currentIdDoc();
    if (id == 0)
        return false;
    // An invoice without an order has a row that says so, whatever its other reasons.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const AttentionModel::Row &r = m_model->row(row);
        // The scan covers the whole model, not just the proxy, so the answer does not depend on
        // the chosen reason. For example, a current Refused row whose invoice also has a hidden
        // NoOrder row gives false.
        if ((r.reason == OrderPending || r.reason == NoOrder) && r.idDoc == id)
            return false;
    }
    return true;
}

bool AttentionView::eventFilter(QObject *watched, QEvent *event)
{
    // Enter on a row leads to the invoice, as a double click does.
    if (watched == m_table && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Enter with no current row falls through. Returning true stops the table from also acting
        // on the key.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && currentRow() >= 0) {
            emit showInListRequested();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
