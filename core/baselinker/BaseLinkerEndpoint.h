#pragma once

#include <QString>

// Where a company's BaseLinker account is reached (config_baselinker).
struct BaseLinkerEndpoint
{
    QString url;
    QString token;
};
