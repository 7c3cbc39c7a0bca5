#include "gui/invoices/ViewTabs.h"

ViewTabs::ViewTabs(QWidget *parent) : QTabBar(parent)
{
    setObjectName(QStringLiteral("viewTabs"));
    setDocumentMode(true);
    setExpanding(false);
    setDrawBase(false);
    for (const QString &caption : {QStringLiteral("Facturi"), QStringLiteral("De rezolvat"), QStringLiteral("Sumar")})
        addTab(caption);
}
