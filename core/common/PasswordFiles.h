#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// The password store of a machine nobody is logged in to (Linux): one file
// a secret, named by the caller, in a folder only its owner may enter, each
// file readable by its owner alone, as libpq wants of its password file. A
// secret is looked for first among the credentials systemd hands the
// service ($CREDENTIALS_DIRECTORY, LoadCredential=), then in the folder.
// Nothing is read that another user could have put there or could read:
// a file is opened once, never through a link, never waited on (a FIFO),
// and checked as opened. Failures raise AppError, naming the file and what
// mends it.
class PasswordFiles
{
public:
    // The longest secret kept, in UTF-8 bytes: one longer is refused, and a
    // file longer than this is not read as a secret.
    static constexpr qsizetype maxBytes = 64 * 1024;

    explicit PasswordFiles(QString folder);

    void save(const QString &name, const QString &secret);
    // Empty when no file holds the name.
    std::optional<QString> load(const QString &name);
    void remove(const QString &name);

private:
    QString m_folder;
};
