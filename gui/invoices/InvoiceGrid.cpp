/*
 * Builds and drives the invoice table: a list model under a filtering proxy, shown in a view whose
 * horizontal header carries the filter editors and whose vertical header marks the current row.
 * The proxy's reset, layout, insert and remove signals keep some row current, refresh the
 * empty-grid message and scroll back to the current row. Filter texts flow from the header into
 * the proxy. Loads arrive in batches through appendRows and finish with endLoad, and m_keep
 * carries the invoice to make current again across them. The text exports read the proxy's row
 * order and the header's visible columns in visual order.
 */
#include "gui/invoices/InvoiceGrid.h"

#include "gui/common/FilterTableHeader.h"
#include "gui/common/GridStyleSheet.h"
#include "gui/common/IndicatorHeader.h"
#include "gui/common/RecordNavigator.h"
#include "gui/common/StripedRowDelegate.h"
#include "gui/invoices/GridColumns.h"
#include "gui/invoices/InvoiceFilterProxy.h"
#include "gui/invoices/InvoiceListModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTableView>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

InvoiceGrid::InvoiceGrid(QWidget *parent)
    : QWidget(parent),
      m_model(new InvoiceListModel(this)),
      m_proxy(new InvoiceFilterProxy(m_model, this)),
      m_view(new QTableView(this))
{
    m_view->setObjectName(QStringLiteral("invoiceTable"));
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several rows may be selected, for Ctrl+C.
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Tab leaves the table (the arrows and Enter move between cells).
    m_view->setTabKeyNavigation(false);
    m_filterHeader = new FilterTableHeader(m_view);
    m_view->setHorizontalHeader(m_filterHeader);
    m_indicator = new IndicatorHeader(m_view);
    m_view->setVerticalHeader(m_indicator);
    m_view->setModel(m_proxy);
    // The filter header gets one editor per model column.
    m_filterHeader->setColumnCount(InvoiceListModel::ColumnCount);
    m_view->setSortingEnabled(true);
    // Column -1 leaves the rows in the model's order until the operator sorts by a caption.
    m_view->sortByColumn(-1, Qt::AscendingOrder);
    m_navigator = new RecordNavigator(m_view, this);
    m_navigator->setObjectName(QStringLiteral("invoiceNavigator"));

    // A filter scrolled out of sight still shows: beside the navigator.
    m_filterState = new QLabel(QStringLiteral("Filtru activ"), this);
    m_filterState->setObjectName(QStringLiteral("filterStateLabel"));
    m_filterState->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold;"));
    m_clearFilters = new QPushButton(QStringLiteral("Sterge filtrele"), this);
    m_clearFilters->setObjectName(QStringLiteral("clearFiltersButton"));
    m_clearFilters->setToolTip(QStringLiteral("Goleste toate casutele de filtru si arata din nou toate randurile"));
    m_filterState->hide();
    m_clearFilters->hide();
    // A child of the viewport, so it is drawn over the table's empty area.
    m_empty = new QLabel(m_view->viewport());
    m_empty->setObjectName(QStringLiteral("emptyLabel"));
    m_empty->move(8, 8);
    m_empty->hide();
    // The view scrolls its viewport's children with the rows: the reason is
    // put back at the viewport's corner, where it is read.
    for (QScrollBar *bar : {m_view->horizontalScrollBar(), m_view->verticalScrollBar()})
        connect(bar, &QScrollBar::valueChanged, m_empty, [this] { m_empty->move(8, 8); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_view, 1);
    auto *bottom = m_bottomBar = new QHBoxLayout;
    bottom->setSpacing(8);
    m_navigator->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    bottom->addWidget(m_navigator);
    bottom->addWidget(m_filterState);
    bottom->addWidget(m_clearFilters);
    bottom->addStretch();
    layout->addLayout(bottom);
    m_view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Created once the view and its filter header exist, since it works on both.
    m_columns = new GridColumns(m_view, m_filterHeader, this);
    connect(m_filterHeader, &FilterTableHeader::filtersActiveChanged, this, &InvoiceGrid::showFilterState);
    connect(m_clearFilters, &QPushButton::clicked, m_filterHeader, &FilterTableHeader::clearFilters);
    // All four row-changing signals are connected, so the message follows filtering, reloads, and
    // rows added or removed.
    connect(m_proxy, &QAbstractItemModel::modelReset, this, &InvoiceGrid::showWhyEmpty);
    connect(m_proxy, &QAbstractItemModel::layoutChanged, this, &InvoiceGrid::showWhyEmpty);
    connect(m_proxy, &QAbstractItemModel::rowsRemoved, this, &InvoiceGrid::showWhyEmpty);
    connect(m_proxy, &QAbstractItemModel::rowsInserted, this, &InvoiceGrid::showWhyEmpty);

    // The header reports a column and its text, which are the arguments setColumnFilter takes.
    connect(m_filterHeader, &FilterTableHeader::filterChanged, m_proxy, &InvoiceFilterProxy::setColumnFilter);
    // Keeps the indicator header's marker on the current row and tells listeners.
    connect(m_view->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &current) {
        m_indicator->setCurrentRow(current.row());
        emit currentRowChanged();
    });
    // Whatever the filter or a reload does to the rows, some row stays current.
    connect(m_proxy, &QAbstractItemModel::modelReset, this, &InvoiceGrid::keepACurrentRow);
    connect(m_proxy, &QAbstractItemModel::layoutChanged, this, &InvoiceGrid::keepACurrentRow);
    connect(m_proxy, &QAbstractItemModel::rowsRemoved, this, &InvoiceGrid::keepACurrentRow);
    connect(m_proxy, &QAbstractItemModel::rowsInserted, this, &InvoiceGrid::keepACurrentRow);
    // A change of values in the rows also emits currentRowChanged, so listeners read the current
    // row again.
    connect(m_proxy, &QAbstractItemModel::dataChanged, this, &InvoiceGrid::currentRowChanged);
    // A sort or a filter moves the current row: it is brought back into view.
    connect(m_proxy, &QAbstractItemModel::layoutChanged, this, &InvoiceGrid::showCurrentRow);
    // Filters the view's own events, so Ctrl+C and Enter are handled here before the view handles
    // them.
    m_view->installEventFilter(this);
    setFocusProxy(m_view);
    applyStyleSheet(GridStyleSheet());
    // Widths are fitted last, after applyStyleSheet has set the font they are scaled to.
    m_columns->fitToCaptions();
}

void InvoiceGrid::showFilterState(bool active)
{
    m_filterState->setVisible(active);
    m_clearFilters->setVisible(active);
    showWhyEmpty();
}

void InvoiceGrid::showWhyEmpty()
{
    // Nothing is said before the first load: m_loaded stays false until a batch brings rows or
    // endLoad reports a complete read.
    const bool empty = m_loaded && m_proxy->rowCount() == 0;
    if (empty) {
        // Rows in the model but none through the proxy means the filter hid them; otherwise the
        // caller's message is used, or a default when none was set.
        m_empty->setText(m_model->rowCount() > 0        ? QStringLiteral("Nicio factura din lista nu corespunde filtrului.")
                         : !m_emptyMessage.isEmpty() ? m_emptyMessage
                                                     : QStringLiteral("Nicio factura in lista."));
        // The text has changed, so the label is resized to it and put back at the corner.
        m_empty->adjustSize();
        m_empty->move(8, 8);
    }
    m_empty->setVisible(empty);
}

// Up or down to the current row, the columns left as they are: the one the
// operator types a filter in stays in view.
void InvoiceGrid::showCurrentRow()
{
    const QModelIndex current = m_view->currentIndex();
    if (!current.isValid())
        return;
    // scrollTo may also scroll sideways to the current column; putting the saved value back leaves
    // only the vertical scroll.
    const int across = m_view->horizontalScrollBar()->value();
    m_view->scrollTo(current);
    m_view->horizontalScrollBar()->setValue(across);
}

void InvoiceGrid::keepACurrentRow()
{
    // The first proxy row becomes current only when none is; an existing current index is kept.
    // With no rows at all, the indicator gets -1.
    if (!m_view->currentIndex().isValid() && m_proxy->rowCount() > 0)
        m_view->setCurrentIndex(m_proxy->index(0, 0));
    m_indicator->setCurrentRow(m_view->currentIndex().row());
    emit currentRowChanged();
}

void InvoiceGrid::applyStyleSheet(const GridStyleSheet &s)
{
    const auto c = [](quint32 rgb) { return QColor::fromRgb(rgb); };
    QPalette p = m_view->palette();
    p.setColor(QPalette::Window, c(s.background));
    p.setColor(QPalette::Base, c(s.evenRows));
    p.setColor(QPalette::AlternateBase, c(s.oddRows));
    p.setColor(QPalette::Text, c(s.contentText));
    // The active and inactive groups differ, so a table without focus shows a different selection
    // colour; selected text in the inactive group keeps the content colour.
    p.setColor(QPalette::Active, QPalette::Highlight, c(s.selection));
    p.setColor(QPalette::Active, QPalette::HighlightedText, c(s.selectionText));
    p.setColor(QPalette::Inactive, QPalette::Highlight, c(s.inactiveSelection));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, c(s.contentText));
    m_view->setPalette(p);
    // Even and odd rows in their colours; the grid's background shows below the last row.
    m_view->setItemDelegate(new StripedRowDelegate(c(s.evenRows), c(s.oddRows), m_view));
    m_view->setFont(QFont(s.fontFamily, s.fontPointSize));
    // %2, the inactive selection colour, is used for the grid lines and for every border.
    m_view->setStyleSheet(
        QStringLiteral("QTableView { background-color: %1; gridline-color: %2; }"
                       "QHeaderView::section:horizontal { background-color: %3; color: %4; font-weight: bold;"
                       " font-family: \"%5\"; font-size: %6pt; border: 1px solid %2; padding: 1px 3px; }"
                       "QHeaderView::section:vertical { background-color: %7; }"
                       "QHeaderView QLineEdit { background-color: %8; color: black; border: 1px solid %2; }")
            .arg(c(s.background).name(), c(s.inactiveSelection).name(), c(s.header).name(), c(s.headerText).name(), s.fontFamily, QString::number(s.fontPointSize), c(s.indicator).name(), c(s.filterBox).name()));
    QPalette ip = m_indicator->palette();
    ip.setColor(QPalette::Button, c(s.indicator));
    m_indicator->setPalette(ip);
}

QList<int> InvoiceGrid::shownColumns() const
{
    QList<int> columns;
    // Walks the visual positions, so the result follows the operator's column order. Each position
    // is mapped to its logical column, and hidden columns are skipped.
    for (int visual = 0; visual < m_filterHeader->count(); ++visual) {
        const int logical = m_filterHeader->logicalIndex(visual);
        if (!m_filterHeader->isSectionHidden(logical))
            columns << logical;
    }
    return columns;
}

QStringList InvoiceGrid::shownCaptions() const
{
    QStringList captions;
    for (const int c : shownColumns())
        captions << m_proxy->headerData(c, Qt::Horizontal).toString();
    return captions;
}

QList<QStringList> InvoiceGrid::shownRows(bool selectedOnly) const
{
    const QList<int> columns = shownColumns();
    QList<QStringList> rows;
    // Proxy rows are in display order; each is mapped to its source row, because shownText takes
    // model rows.
    for (int r = 0; r < m_proxy->rowCount(); ++r) {
        // With row selection behaviour, a selected row is selected in every column, so checking
        // the row is enough.
        if (selectedOnly && !m_view->selectionModel()->isRowSelected(r, QModelIndex()))
            continue;
        const int source = m_proxy->mapToSource(m_proxy->index(r, 0)).row();
        QStringList row;
        row.reserve(columns.size());
        for (const int c : columns)
            row << m_model->shownText(source, c);
        rows << row;
    }
    return rows;
}

QStringList InvoiceGrid::filterTexts() const
{
    QStringList texts;
    // One entry per model column, hidden ones included, so setFilterTexts puts each text back by
    // index.
    for (int c = 0; c < InvoiceListModel::ColumnCount; ++c)
        texts << m_filterHeader->editor(c)->text();
    return texts;
}

void InvoiceGrid::setFilterTexts(const QStringList &texts)
{
    // texts.value(c) is empty past the list's end, so a shorter list clears the remaining editors.
    for (int c = 0; c < InvoiceListModel::ColumnCount; ++c)
        m_filterHeader->editor(c)->setText(texts.value(c));
}

InvoiceGrid::Selection InvoiceGrid::findInvoice(qint64 idDoc, QModelIndex *shown) const
{
    // An invoice with several orders has several model rows; only its first row is looked up here.
    const QVector<int> rows = m_model->rowsOf(idDoc);
    if (rows.isEmpty())
        return Selection::NotListed;
    *shown = m_proxy->mapFromSource(m_model->index(rows.first(), 0));
    return shown->isValid() ? Selection::Selected : Selection::HiddenByFilter;
}

InvoiceGrid::Selection InvoiceGrid::selectInvoice(qint64 idDoc)
{
    QModelIndex shown;
    const Selection found = findInvoice(idDoc, &shown);
    if (found != Selection::Selected)
        return found;
    m_view->setCurrentIndex(shown);
    m_view->scrollTo(shown);
    return Selection::Selected;
}

void InvoiceGrid::addToBottomBar(QWidget *widget)
{
    // Added after the stretch, so the widget sits at the bar's right end.
    m_bottomBar->addWidget(widget);
}

void InvoiceGrid::copySelectedRows() const
{
    QList<QStringList> rows = shownRows(true);
    // With no selection, only the current row is copied; shownRows() is indexed by proxy row, as
    // currentIndex().row() is.
    if (rows.isEmpty() && hasCurrentRow())
        rows = {shownRows().value(m_view->currentIndex().row())};
    // Tabs and line breaks inside a cell would break the table apart.
    const auto cell = [](QString text) { return text.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' ')).remove(QLatin1Char('\r')); };
    QStringList lines;
    QStringList captions = shownCaptions();
    // The captions go through the same cleanup as the cells.
    std::transform(captions.begin(), captions.end(), captions.begin(), cell);
    lines << captions.join(QLatin1Char('\t'));
    for (QStringList &row : rows) {
        std::transform(row.begin(), row.end(), row.begin(), cell);
        lines << row.join(QLatin1Char('\t'));
    }
    // Every line ends with a line break, the last one too.
    QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

void InvoiceGrid::focusFilter()
{
    const int column = m_view->currentIndex().isValid() ? m_view->currentIndex().column() : -1;
    // With no current index or a hidden current column, the header's Tab stop is used instead;
    // null means neither exists, so nothing is focused.
    QLineEdit *editor = column >= 0 && !m_filterHeader->isSectionHidden(column) ? m_filterHeader->editor(column)
                                                                                 : m_filterHeader->tabStop();
    if (!editor)
        return;
    editor->setFocus(Qt::ShortcutFocusReason);
    editor->selectAll();
}

bool InvoiceGrid::eventFilter(QObject *watched, QEvent *event)
{
    // QKeySequence::Copy matches the platform's copy key, not only Ctrl+C.
    if (watched == m_view && event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)) {
        copySelectedRows();
        return true;
    }
    // Enter moves to the next cell, and past the last column to the next row.
    if (watched == m_view && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            const QModelIndex cur = m_view->currentIndex();
            if (cur.isValid()) {
                int row = cur.row(), col = cur.column() + 1;
                // Past the last column, the current cell wraps to column 0 of the next row. On the
                // last row it stays on that row: with 10 rows, the end of row 9 goes to row 9,
                // column 0.
                if (col >= m_proxy->columnCount()) {
                    col = 0;
                    row = qMin(row + 1, m_proxy->rowCount() - 1);
                }
                m_view->setCurrentIndex(m_proxy->index(row, col));
            }
            // Enter is consumed even with no current index, so the view never acts on it.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void InvoiceGrid::rememberCurrent()
{
    // With no current row, the index is invalid: row is -1, and column would be -1 too, so it is
    // raised to 0. found starts false for the new load.
    m_keep = {currentIdDoc(), m_view->currentIndex().row(), qMax(0, m_view->currentIndex().column()), false};
}

// The current invoice's row, when it is listed; at the end of the list the
// row at the same place, or the last, when it is not.
bool InvoiceGrid::restoreCurrent(bool last)
{
    // Tries each model row of the invoice in turn, in the remembered column; the first row the
    // filter lets through becomes current.
    for (const int row : m_model->rowsOf(m_keep.id)) {
        const QModelIndex at = m_proxy->mapFromSource(m_model->index(row, m_keep.column));
        if (at.isValid()) {
            m_view->setCurrentIndex(at);
            showCurrentRow();
            return true;
        }
    }
    // Only at the end of the load: the same position, kept within the list. For example, row 12 of
    // a list now 10 rows long becomes row 9.
    if (last && m_keep.row >= 0 && m_proxy->rowCount() > 0)
        m_view->setCurrentIndex(m_proxy->index(qMin(m_keep.row, m_proxy->rowCount() - 1), m_keep.column));
    if (last)
        showCurrentRow();
    return false;
}

void InvoiceGrid::appendRows(const ListedRows &rows, int from, int count)
{
    // inBatches is false on the load's first batch, so the current invoice is remembered before
    // the model starts replacing the rows.
    const bool first = !m_model->inBatches();
    if (first)
        rememberCurrent();
    m_model->appendBatch(rows, from, count);
    // An empty batch still goes to the model, but nothing shown is updated for it.
    if (count <= 0)
        return;
    m_loaded = true;
    showWhyEmpty();
    // Widths are widened as soon as the first rows come, and again when endLoad reports a complete
    // read.
    if (first)
        m_columns->widenForContents();
    // Once the invoice has been found, later batches leave the current row to the operator.
    if (!m_keep.found)
        m_keep.found = restoreCurrent(false);
}

void InvoiceGrid::endLoad(bool complete)
{
    // No batch came. A failed read changes nothing. A complete read opens an empty batch, so
    // endBatches then replaces the list with no rows.
    if (!m_model->inBatches()) {
        if (!complete)
            return;
        rememberCurrent();   // no rows at all: the list is empty
        m_model->appendBatch({}, 0, 0);
    }
    m_model->endBatches(complete);
    // A failed read leaves m_loaded as it was.
    m_loaded = m_loaded || complete;
    showWhyEmpty();
    if (complete)
        m_columns->widenForContents();
    // On failure, the rows shown before come back, so the current row is restored again. On
    // success, it is restored only when no batch held the invoice.
    if (!m_keep.found || !complete)
        restoreCurrent(true);
}

void InvoiceGrid::replaceInvoices(const ListedRows &rows)
{
    m_model->replaceInvoices(rows);
}

int InvoiceGrid::currentSourceRow() const
{
    const QModelIndex cur = m_view->currentIndex();
    return cur.isValid() ? m_proxy->mapToSource(cur).row() : -1;
}

QString InvoiceGrid::currentText(int column) const
{
    const int row = currentSourceRow();
    return row < 0 ? QString() : m_model->text(row, column);
}

void InvoiceGrid::setEmptyMessage(const QString &text)
{
    m_emptyMessage = text;
    showWhyEmpty();
}

QDate InvoiceGrid::jsonDocDate() const
{
    // Gives an invalid QDate when there is no current row or the text is not an ISO date.
    return QDate::fromString(currentText(InvoiceListModel::json_doc_date), Qt::ISODate);
}

// With no current row the text is empty, and toLongLong gives 0.
qint64 InvoiceGrid::currentIdDoc() const { return currentText(InvoiceListModel::id_doc).toLongLong(); }

QList<qint64> InvoiceGrid::shownInvoiceIds(int emptyColumn) const
{
    QList<qint64> ids;
    QSet<qint64> seen;
    for (int r = 0; r < m_proxy->rowCount(); ++r) {
        const int row = m_proxy->mapToSource(m_proxy->index(r, 0)).row();
        const qint64 id = m_model->idDoc(row);
        // Rows with a value in emptyColumn are skipped one by one; an invoice is listed when any
        // of its rows is empty there.
        if (emptyColumn >= 0 && !m_model->text(row, emptyColumn).isEmpty())
            continue;
        // seen drops later rows of the same invoice, keeping the order in which invoices first
        // appear.
        if (!seen.contains(id)) {
            seen.insert(id);
            ids.append(id);
        }
    }
    return ids;
}
