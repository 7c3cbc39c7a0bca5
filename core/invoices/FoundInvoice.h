#pragma once

#include <QtGlobal>

// One invoice a search of the whole log found.
struct FoundInvoice
{
    qint64 idDoc;
    bool hasOrder;   // false: the list has no row for it yet
};
