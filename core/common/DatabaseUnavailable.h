#pragma once

#include "core/common/AppError.h"

// The database could not be used at all: no session could be opened, or the
// server cut the one in use. Unlike a refused statement, the next statement
// fails the same way until the server is back.
class DatabaseUnavailable : public AppError
{
public:
    using AppError::AppError;
};
