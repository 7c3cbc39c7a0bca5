#pragma once

#include <QList>

class InvoiceGrid;
class QWidget;

// Import all asks first, about the invoices the grid shows now (after its
// filter row): how many of them have no ERP document yet, on how many rows.
// None shown raises; none to import is said, and no question asked.
namespace ImportAllQuestion {
// The invoices to import, in the grid's order; none when nothing is to be
// imported or the operator said no.
QList<qint64> ask(QWidget *parent, const InvoiceGrid &grid);
}
