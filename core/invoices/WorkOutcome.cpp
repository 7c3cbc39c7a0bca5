#include "core/invoices/WorkOutcome.h"

#include "core/common/AppError.h"

QString WorkOutcome::errorText() const
{
    return error ? AppError::messageOf(error) : QString();
}
