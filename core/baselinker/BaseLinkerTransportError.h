#pragma once

#include "core/common/AppError.h"

// No usable HTTP answer came from BaseLinker: the connection failed, no byte
// came in time, the reply was cut, ran past its deadline or grew too large.
// The next call would most likely fare no better.
class BaseLinkerTransportError : public AppError
{
public:
    using AppError::AppError;
};
