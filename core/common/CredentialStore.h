#pragma once

#include "core/common/PasswordFiles.h"

#include <QString>

#include <optional>

// Secrets kept for the runs without a window, each under this program's
// name and a key. Failures of the store raise AppError.
//
// The system's store by default: the Windows Credential Manager, or the
// desktop's Secret Service (GNOME Keyring, KWallet) through QtKeychain on
// Linux, which needs the user's desktop session. On Linux a machine where
// nobody is logged in (a server, a timer at 06:00) keeps them in files
// instead (PasswordFiles), one file a key.
class CredentialStore
{
public:
    enum class Kind { System, Files };
    // folder: the files' folder (Files only; empty: the data folder's "credentials").
    explicit CredentialStore(Kind kind = Kind::System, QString folder = QString(), QString service = QStringLiteral("Nolvex"));

    void save(const QString &key, const QString &secret);
    // Empty when nothing is kept under the key.
    std::optional<QString> load(const QString &key);
    // Nothing kept under the key any more (nothing to do when nothing was).
    void remove(const QString &key);
    // Asks the store for a key it does not have, as a run asks for its
    // password: raises AppError when it cannot be asked (no Secret Service
    // on the session bus, a locked keyring, a folder others may read).
    void probe();
    // Where the secrets are kept, for the administrator.
    QString where() const;

    Kind kind() const { return m_kind; }
    // Files only: the folder, and the file name of a key in it (and among
    // systemd's credentials).
    QString folder() const { return m_folder; }
    static QString fileName(const QString &key);

    // What is kept for an operator at a company: the password, or the mark
    // that the company refused the one --save-password --all-companies was
    // given (the operator is one of its own).
    enum class Entry { Password, Refused };
    // The entry's key: one pair (company, user) has one key, and no other
    // pair has it.
    static QString key(Entry entry, const QString &company, const QString &user);
    // The entry under its key; where nothing is kept there, under the key an
    // earlier Nolvex gave it, unless that key may be another pair's.
    std::optional<QString> load(Entry entry, const QString &company, const QString &user);
    // Kept under the entry's key, and no longer under its earlier one.
    void save(Entry entry, const QString &company, const QString &user, const QString &secret);
    // Kept under neither key any more.
    void remove(Entry entry, const QString &company, const QString &user);

    // The longest secret kept, in UTF-8 bytes: one longer is refused, and a
    // file longer than this is not read as a secret.
    static constexpr qsizetype maxSecretBytes = PasswordFiles::maxBytes;

private:
    static QString earlierKey(Entry entry, const QString &company, const QString &user);
    void saveSystem(const QString &key, const QString &secret);
    void removeSystem(const QString &key);
    std::optional<QString> loadSystem(const QString &key);

    Kind m_kind;
    QString m_folder;
    QString m_service;
};
