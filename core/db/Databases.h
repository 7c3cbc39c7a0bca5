#pragma once

#include "core/db/InstallSettings.h"
#include "core/db/PgConnection.h"

// The program's two database connections: the company database, which the
// login points at the chosen company, and the company registry.
class Databases
{
public:
    explicit Databases(const InstallSettings &settings);

    PgConnection company;
    PgConnection registry;

    const InstallSettings &settings() const { return m_settings; }

private:
    InstallSettings m_settings;
};
