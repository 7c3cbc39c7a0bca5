#pragma once

#include <QString>

// Everything a connection to one database needs, as one value: where the
// server is, who logs in and how, and how long each wait may last. Two
// connections made from equal settings reach the same database in the same
// way; a connection is made from a value and never pieced together.
struct ConnectionSettings
{
    // How long a statement waits for a lock another session holds.
    static constexpr int defaultLockTimeoutMs = 30'000;
    // How long a statement, or the next rows of a result, may go without
    // an answer from the server before the session is abandoned.
    static constexpr int defaultAnswerTimeoutSeconds = 300;

    QString host = QStringLiteral("localhost");
    int port = 5432;
    QString database;
    QString user = QStringLiteral("tresk");
    QString password;          // normally empty: libpq reads its password file
    QString passFile;          // libpq's password file; empty: libpq's own place
    QString sslMode;           // libpq's sslmode; empty: libpq's default
    QString sslRootCert;       // root certificate for verify-ca / verify-full
    QString channelBinding;    // libpq's channel_binding; empty: libpq's default
    int connectTimeoutSeconds = 15;
    int lockTimeoutMs = defaultLockTimeoutMs;
    int answerTimeoutSeconds = defaultAnswerTimeoutSeconds;   // 0: no bound
    QString applicationName = QStringLiteral("Nolvex");

    bool operator==(const ConnectionSettings &) const = default;
};
