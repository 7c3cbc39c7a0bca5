#include "gui/invoices/InvoiceWindowLayout.h"
#include "ui_InvoiceWindow.h"

#include "gui/common/FlowLayout.h"
#include "gui/common/MemoHeight.h"
#include "gui/common/ScreenFit.h"
#include "gui/common/SizeFloor.h"
#include "gui/invoices/InvoiceGrid.h"

#include <QStackedWidget>
#include <QTabBar>

namespace InvoiceWindowLayout {

void arrange(QWidget *window, Ui::InvoiceWindow &ui, QTabBar *tabs, const QList<QWidget *> &pages)
{
    // The date group, then the actions left to right, wrapping when narrow.
    auto *actions = new FlowLayout(ui.actionBar, 20, 6);
    for (QWidget *w : std::initializer_list<QWidget *>{ui.viewGroup, ui.retrieveButton, ui.importCurrentButton,
                                                       ui.importAllButton, ui.jsonButtons})
        actions->addWidget(w);
    for (QWidget *page : pages)
        ui.viewStack->addWidget(page);
    ui.viewTabsRow->insertWidget(0, tabs);
    QObject::connect(tabs, &QTabBar::currentChanged, ui.viewStack, &QStackedWidget::setCurrentIndex);
    // A view opened by its key takes the focus to its grid.
    ui.invoicesTab->setFocusProxy(ui.invoiceGrid);
    // Tab reads the row left to right: the tabs, the search, then the page.
    QWidget::setTabOrder(ui.orderJsonButton, tabs);
    QWidget::setTabOrder(tabs, ui.searchEdit);
    QWidget::setTabOrder(ui.searchEdit, ui.invoiceGrid);
    // The export takes what the grid shows: it stands under it, at the right.
    ui.windowLayout->removeWidget(ui.exportButton);
    ui.invoiceGrid->addToBottomBar(ui.exportButton);
    QWidget::setTabOrder(ui.invoiceGrid, ui.exportButton);
    QWidget::setTabOrder(ui.exportButton, ui.errorText);
    MemoHeight::apply(ui.errorText, 1);
    MemoHeight::apply(ui.journalText, 4);
    ScreenFit::apply(window);
    SizeFloor::apply({ui.searchButton, ui.retrieveButton, ui.importCurrentButton, ui.importAllButton, ui.invoiceJsonButton,
                      ui.orderJsonButton, ui.exportButton, ui.startDateEdit, ui.viewGroup, ui.stopButton});
}

} // namespace InvoiceWindowLayout
