#pragma once

#include <QMetaType>

#include <exception>

// How one read of the invoice log ended: the job it ends, and the error
// that ended it, if any. A read stopped (by a newer read of its kind, or
// asked to) brings nothing else.
struct ReadOutcome
{
    quint64 job = 0;
    std::exception_ptr error;
    bool stopped = false;
};
Q_DECLARE_METATYPE(ReadOutcome)
