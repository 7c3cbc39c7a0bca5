#pragma once

#include "core/common/AppError.h"

// The company's retrieval lock went with a session the server cut, and
// another run took it before this one could take it again: this run must
// write nothing more.
class RetrievalLockLost : public AppError
{
public:
    using AppError::AppError;
};
