#pragma once

#include "core/db/ConnectionSettings.h"

// The program's two databases as the installation reaches them: the company
// connection before the login points it at a company's database (the
// registry's m_firma row), and the registry's.
struct DatabaseSettings
{
    ConnectionSettings company;
    ConnectionSettings registry;
};
