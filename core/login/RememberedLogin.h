#pragma once

#include <QString>

// The last company and user name typed at login, kept in TreskVelun.json in
// the home data folder. The password is never part of it.
struct RememberedLogin
{
    QString company;
    QString username;

    static constexpr int maxLength = 200;
    // Where it is written: the program's own data folder.
    static QString filePath();
    // Where the program this one replaces kept it: the root of the per-user
    // application-data folder (%APPDATA% on Windows).
    static QString earlierFilePath();
    // The file of filePath(), or while there is none the earlier one.
    static RememberedLogin loadCurrent();
    // An absent file gives empty entries; an unreadable or malformed one raises AppError.
    static RememberedLogin load(const QString &path);
    void save(const QString &path) const;
};
