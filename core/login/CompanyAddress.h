#pragma once

#include "core/db/ConnectionSettings.h"

#include <QString>

// Where a company's database is, as the registry's m_firma row gives it, and
// how its operators' passwords are kept there.
struct CompanyAddress
{
    QString host;
    int port = 0;
    QString database;
    QString hashType;
    QString name;   // nume_firma as the registry spells it; empty where it was not read

    // The installation's company settings, at this server and database: how
    // the login and --check reach the company's database.
    ConnectionSettings settingsFrom(ConnectionSettings installed) const
    {
        installed.host = host;
        installed.port = port;
        installed.database = database;
        return installed;
    }
};
