#pragma once

#include <QString>

// The texts of the statements that read the invoice list's rows, each built
// once from the same parts: the list from a date, the rows of invoices named
// by id, what an import changes of an invoice's rows, the import's outcome
// recorded with that read back in one statement, and an invoice's stored
// JSON. Those with the write-back's column join Nolvex's table
// (db/write_back.sql); the others say "off" there.
namespace ListStatements {
const QString &list(bool withWriteBack);
const QString &rowsOf(bool withWriteBack);
const QString &erpState(bool withWriteBack);
const QString &saveOutcome(bool withWriteBack);
const QString &singleRow();
// The order's custom extra field that holds the shop's own document id, as
// a path in an order's JSON.
const QString &extraFieldPath();
}
