#pragma once

#include <QtGlobal>

#include <optional>

// How a company tells its shop what became of each order, as its row in
// nolvex_write_back_settings says: the status (its id in the shop's
// BaseLinker) for an invoice that became an ERP document, the one for an
// invoice the ERP refused, and the order's custom extra field that gets the
// document's number. The last two are optional.
struct WriteBackSettings
{
    qint64 statusImported = 0;
    std::optional<qint64> statusRefused;
    std::optional<qint64> numberField;
};
