#pragma once

#include "core/db/DatabaseSettings.h"
#include "core/db/PgConnection.h"

// The program's two database connections: the company database, which the
// login points at the chosen company, and the company registry.
class Databases
{
public:
    explicit Databases(const DatabaseSettings &settings);

    PgConnection company;
    PgConnection registry;

    const DatabaseSettings &settings() const { return m_settings; }

private:
    DatabaseSettings m_settings;
};
