#pragma once

#include <QString>

#include <optional>

// Secrets kept by the platform's credential store, never in a file of ours:
// the Windows Credential Manager, or the desktop's Secret Service (GNOME
// Keyring, KWallet) through QtKeychain on Linux. Each secret is kept under
// this program's name and a key. Failures of the store raise AppError.
class CredentialStore
{
public:
    explicit CredentialStore(QString service = QStringLiteral("Nolvex"));

    void save(const QString &key, const QString &secret);
    // Empty when nothing is kept under the key.
    std::optional<QString> load(const QString &key);

    // The key of an operator's password for a company.
    static QString operatorKey(const QString &company, const QString &user);

private:
    QString m_service;
};
