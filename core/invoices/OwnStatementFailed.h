#pragma once

#include "core/common/AppError.h"

// A statement of Nolvex's own (the write-back's queue, its settings) that
// the database refused inside an invoice's import: no refusal of the ERP's,
// so the invoice is left as it was and the import ends with this error.
class OwnStatementFailed : public AppError
{
public:
    using AppError::AppError;
};
