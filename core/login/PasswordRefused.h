#pragma once

#include "core/common/AppError.h"

// The login's check refused the password of an operator whom the company
// has: the password is wrong there (not a company of someone else's).
class PasswordRefused : public AppError
{
public:
    using AppError::AppError;
};
