#pragma once

#include <QString>

// Where a company's database is, as the registry's m_firma row gives it, and
// how its operators' passwords are kept there.
struct CompanyAddress
{
    QString host;
    int port = 0;
    QString database;
    QString hashType;
};
