#pragma once

#include "core/settings/InstallSettings.h"

#include <QList>
#include <QString>
#include <QStringList>

// What `Nolvex --check` finds on an installation without logging in: the
// settings file, libpq's password file and its entries for the configured
// hosts, the certificate files named in the settings, the store the
// operators' passwords are kept in for the runs, and a connection to
// the registry with the configured SSL mode and a short time-out, the
// password-file entries for the company databases the registry names, and
// each company's write-back to its shop (off, or on with statuses and a
// field its BaseLinker has).
class InstallationCheck
{
public:
    struct Item
    {
        QString name;     // what was checked, with where
        bool ok = false;
        QString detail;   // what was found, or why it failed
    };

    // The settings as read from iniPath, with the mistakes found in it.
    InstallationCheck(InstallSettings settings, QString iniPath, QStringList settingsMistakes = {});

    // With mistakes in the settings file, only they are reported: what the
    // other checks would try is not what the administrator meant.
    QList<Item> run() const;

    // The password file libpq reads for these settings: PassFile, else
    // PGPASSFILE, else the platform's default (~/.pgpass;
    // %APPDATA%\postgresql\pgpass.conf on Windows).
    QString passFile() const;
    // The fields of one password-file line (host, port, database, user,
    // password) with libpq's escapes undone; empty for comments and lines
    // that are not five fields.
    static QStringList passFileFields(const QString &line);

    static constexpr int connectTimeoutSeconds = 5;

private:
    Item settingsFile() const;
    QList<Item> passwordFile(const QList<ConnectionSettings> &companies) const;
    QList<Item> certificates() const;
    Item credentialStore() const;
    Item registryConnection(QList<ConnectionSettings> &companies) const;

    InstallSettings m_settings;
    QString m_iniPath;
    QStringList m_mistakes;
};
