/*
 * Asks the operator before importing every invoice the grid shows. An empty grid raises an
 * AppError. A grid whose shown invoices all have a document already is only told so. Otherwise a
 * yes/no question gives the counts. On yes, the distinct shown ids are returned in display order,
 * those that already have a document included.
 */
#include "gui/invoices/ImportAllQuestion.h"

#include "core/common/AppError.h"
#include "gui/common/Question.h"
#include "gui/invoices/InvoiceFilterProxy.h"
#include "gui/invoices/InvoiceGrid.h"
#include "gui/invoices/InvoiceListModel.h"

namespace ImportAllQuestion {

QList<qint64> ask(QWidget *parent, const InvoiceGrid &grid)
{
    const QList<qint64> ids = grid.shownInvoiceIds();
    if (ids.isEmpty())
        throw AppError(QStringLiteral("Nu aveti inregistrari"));
    // Passing the nr_doc_tresk column keeps only the invoices whose value there is empty; each
    // invoice counts once however many rows it has.
    const qsizetype toImport = grid.shownInvoiceIds(InvoiceListModel::nr_doc_tresk).size();
    if (toImport == 0) {
        tellOperator(parent, QStringLiteral("Nu este nicio factura de importat: cele %1 facturi afisate in lista au deja "
                                            "document in TRESK.").arg(ids.size()));
        return {};
    }
    // The navigator counts rows: an invoice of several orders has a row each.
    const int rows = grid.proxy()->rowCount();
    // Example: 3 invoices on 5 rows gives both counts and the reason; when each invoice has a
    // single row, only the count is shown.
    const QString shown = rows == ids.size() ? QString::number(ids.size())
                                             : QStringLiteral("%1 facturi pe %2 randuri: o factura cu mai multe comenzi are cate un rand "
                                                              "pentru fiecare").arg(QString::number(ids.size()), QString::number(rows));
    if (!askYesNo(parent, QStringLiteral("Se importa in TRESK %1 facturi: cele afisate in lista (%2) care nu au inca "
                                         "document in TRESK. Continuati?")
                              .arg(QString::number(toImport), shown)))
        return {};
    return ids;
}

} // namespace ImportAllQuestion
