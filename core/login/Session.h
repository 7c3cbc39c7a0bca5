#pragma once

#include "core/db/ConnectionSettings.h"

#include <QString>

// What a successful login knows of the operator and the company; empty until
// then. companyName is set as each login starts, the rest only once every
// check has passed.
struct Session
{
    QString companyName;   // as typed
    QString user;          // as typed: the operator the ERP records as author
    QString password;      // as typed, in memory only
    QString database;      // db_name of the company
    QString server;        // "host:port" of the company's database server, as the registry names it
    QString role;          // rol in aplicatie_mob_emitent
    QString workPoint;     // eu_punct_lucru of the operator
    QString jasIp;         // jas_ip of the company
    QString jasProtocol;   // "http" when jasIp contains "8080", else "https"
    ConnectionSettings companyDatabase;   // how the login reached the company's database
};
