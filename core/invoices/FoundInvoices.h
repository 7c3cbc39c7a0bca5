#pragma once

#include "core/invoices/FoundInvoice.h"

#include <QList>

// What a search of the whole log found: the newest invoices holding the
// text, and how many hold it.
struct FoundInvoices
{
    QList<FoundInvoice> newest;
    int matched = 0;           // how many hold the text, counted up to the search's scan limit
    bool allMatched = true;    // false: more hold it, and newest is of the first found up to that limit
};
