#pragma once

#include <QString>

// One database server as the installation reaches it.
struct DbEndpoint
{
    QString host;
    int port = 5432;
    QString password;
    QString database;
    QString sslMode;       // libpq's sslmode for this connection after login
    QString sslRootCert;   // root certificate for verify-ca / verify-full
    QString channelBinding;   // libpq's channel_binding; empty: libpq's default (prefer)
};
