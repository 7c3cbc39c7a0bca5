#pragma once

#include "core/common/AppError.h"

// The registry has no company of the name given ("Companie inexistenta").
class CompanyNotFound : public AppError
{
public:
    using AppError::AppError;
};
