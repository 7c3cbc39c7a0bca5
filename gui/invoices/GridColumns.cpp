#include "gui/invoices/GridColumns.h"

#include "core/invoices/ListColumn.h"
#include "gui/common/FilterTableHeader.h"
#include "gui/invoices/InvoiceListModel.h"

#include <QFontInfo>
#include <QMenu>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTableView>

GridColumns::GridColumns(QTableView *view, FilterTableHeader *header, QObject *parent)
    : QObject(parent), m_view(view), m_header(header)
{
    // The operator may move, resize and hide columns (right click on the captions).
    m_header->setSectionsMovable(true);
    m_header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_header, &QWidget::customContextMenuRequested, this, &GridColumns::showMenu);
    connect(m_header, &QHeaderView::sectionResized, this, [this] { m_chosen = m_chosen || !m_fitting; });
    connect(m_header, &QHeaderView::sectionMoved, this, [this] { m_chosen = m_chosen || !m_fitting; });
}

// The grid's widths as designed for a 9-point font, scaled to the grid's
// font and widened where a caption needs more.
void GridColumns::fitToCaptions()
{
    const QScopedValueRollback<bool> fitting(m_fitting, true);
    const double scale = qMax(1.0, QFontInfo(m_view->font()).pointSizeF() / 9.0);
    for (int c = 0; c < InvoiceListModel::ColumnCount; ++c)
        m_view->setColumnWidth(c, qMax(qRound(ListColumn::width(c) * scale), m_header->sectionSizeHint(c)));
}

// Numbers shown whole: the invoice and document numbers widen to the
// longest listed (the view measures up to a thousand rows), unless the
// operator has set the columns.
void GridColumns::widenForContents()
{
    if (m_chosen)
        return;
    const QScopedValueRollback<bool> fitting(m_fitting, true);
    for (const int c : {int(InvoiceListModel::json_doc_nr), int(InvoiceListModel::nr_doc_tresk)}) {
        const int fitted = m_view->columnWidth(c);
        m_view->resizeColumnToContents(c);
        m_view->setColumnWidth(c, qMax(fitted, m_view->columnWidth(c)));
    }
}

QByteArray GridColumns::layout() const
{
    return m_chosen ? m_header->saveState() : QByteArray();
}

void GridColumns::restore(const QByteArray &layout)
{
    const QScopedValueRollback<bool> fitting(m_fitting, true);
    if (layout.isEmpty() || !m_header->restoreState(layout) || m_header->count() != InvoiceListModel::ColumnCount) {
        reset();
        return;
    }
    m_chosen = true;
}

void GridColumns::reset()
{
    const QScopedValueRollback<bool> fitting(m_fitting, true);
    for (int c = 0; c < m_header->count(); ++c) {
        m_header->setSectionHidden(c, false);
        m_header->moveSection(m_header->visualIndex(c), c);
    }
    fitToCaptions();
    m_chosen = false;
    widenForContents();
}

// Who bought, for how much and in what currency beside the invoice's
// number; the rest as designed.
void GridColumns::compact()
{
    reset();
    const QScopedValueRollback<bool> fitting(m_fitting, true);
    int at = m_header->visualIndex(InvoiceListModel::json_doc_nr);
    for (const int c : {int(InvoiceListModel::cumparator), int(InvoiceListModel::total_brut), int(InvoiceListModel::moneda)})
        m_header->moveSection(m_header->visualIndex(c), ++at);
    m_chosen = true;
    // Back to the first column, where the arrangement begins.
    m_view->horizontalScrollBar()->setValue(m_view->horizontalScrollBar()->minimum());
}

// Right click on the captions: a column shown or hidden, all as designed,
// or the compact arrangement.
void GridColumns::showMenu(const QPoint &at)
{
    QMenu menu(m_view);
    for (int c = 0; c < InvoiceListModel::ColumnCount; ++c) {
        QAction *shown = menu.addAction(m_view->model()->headerData(c, Qt::Horizontal).toString());
        shown->setCheckable(true);
        shown->setChecked(!m_header->isSectionHidden(c));
        connect(shown, &QAction::toggled, this, [this, c](bool on) {
            // One column always stays.
            if (!on && m_header->hiddenSectionCount() >= m_header->count() - 1)
                return;
            m_header->setSectionHidden(c, !on);
            m_chosen = true;
        });
    }
    menu.addSeparator();
    connect(menu.addAction(QStringLiteral("Coloane implicite")), &QAction::triggered, this, &GridColumns::reset);
    connect(menu.addAction(QStringLiteral("Coloane compacte: cumparator, total, moneda langa numar")), &QAction::triggered, this,
            &GridColumns::compact);
    menu.exec(m_header->mapToGlobal(at));
}
