#pragma once

#include "core/common/AppError.h"

// Another retrieval holds the company's run lock: this one did not start.
class RetrievalBusy : public AppError
{
public:
    using AppError::AppError;
};
