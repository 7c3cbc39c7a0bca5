#pragma once

#include <QList>

namespace Ui { class InvoiceWindow; }
class QTabBar;
class QWidget;

// Where the invoice window's parts stand and the order Tab takes them in:
// the actions wrapping when the window is narrow, the pages beside the list
// behind their tabs, the export under the grid, the memos' heights, the
// buttons' least sizes, and the window fitted to its screen.
namespace InvoiceWindowLayout {
void arrange(QWidget *window, Ui::InvoiceWindow &ui, QTabBar *tabs, const QList<QWidget *> &pages);
}
