#include "gui/invoices/ViewTabs.h"

ViewTabs::ViewTabs(QWidget *parent) : QTabBar(parent)
{
    setObjectName(QStringLiteral("viewTabs"));
    setDocumentMode(true);
    setExpanding(false);
    setDrawBase(false);
    // Three short captions: they are shown whole, never behind scroll arrows.
    setUsesScrollButtons(false);
    for (const QString &caption : {QStringLiteral("Facturi"), QStringLiteral("De rezolvat"), QStringLiteral("Sumar")})
        addTab(caption);
}
