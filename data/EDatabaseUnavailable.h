#pragma once

#include "EAppError.h"

// The database could not be used at all: no session could be opened, or the
// server cut the one in use. Unlike a refused statement, the next statement
// fails the same way until the server is back.
class EDatabaseUnavailable : public EAppError
{
public:
    using EAppError::EAppError;
};
