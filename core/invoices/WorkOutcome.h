#pragma once

#include "core/invoices/ErpImport.h"

#include <QMetaType>

#include <exception>

// How a piece of the engine's work ended.
struct WorkOutcome
{
    enum class Kind { Retrieval, Import };
    Kind kind = Kind::Retrieval;
    std::exception_ptr error;    // what ended it, if anything did; raised again where it is handled
    bool stopped = false;        // by a stop asked for
    bool complete = false;       // a retrieval whose every phase ran to its end, nothing failed or set aside
    ErpImport::Summary import;   // an import's counts
};

Q_DECLARE_METATYPE(WorkOutcome)
