#pragma once

#include "core/db/ConnectionSettings.h"
#include "core/login/Session.h"

#include <QString>

#include <exception>

// How a login ended: the session it made and where the company's database
// is, or what refused it.
struct LoginOutcome
{
    quint64 job = 0;
    Session session;
    ConnectionSettings company;   // where the checks left the company connection
    std::exception_ptr error;
};
