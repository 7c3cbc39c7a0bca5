#include "core/common/CredentialStore.h"

#include "core/common/AppError.h"

#ifdef Q_OS_WIN
#include <windows.h>
#include <wincred.h>
#else
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QEventLoop>
#include <qt6keychain/keychain.h>
#endif

CredentialStore::CredentialStore(QString service) : m_service(std::move(service)) {}

QString CredentialStore::operatorKey(const QString &company, const QString &user)
{
    return QStringLiteral("operator/") + company + QLatin1Char('/') + user;
}

static AppError storeError(const QString &what)
{
    return AppError(QStringLiteral("Depozitul de parole al sistemului nu raspunde: ") + what);
}

#ifdef Q_OS_WIN

// A generic credential of the user's, kept on this computer only.
static std::wstring targetName(const QString &service, const QString &key)
{
    return (service + QLatin1Char('/') + key).toStdWString();
}

static QString lastErrorText()
{
    wchar_t *text = nullptr;
    const DWORD code = GetLastError();
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    const QString message = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(code);
    LocalFree(text);
    return message;
}

void CredentialStore::save(const QString &key, const QString &secret)
{
    std::wstring target = targetName(m_service, key);
    std::wstring user = key.toStdWString();
    QByteArray blob(reinterpret_cast<const char *>(secret.utf16()), secret.size() * qsizetype(sizeof(char16_t)));
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = DWORD(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    const bool written = CredWriteW(&credential, 0);
    blob.fill('\0');
    if (!written)
        throw storeError(lastErrorText());
}

std::optional<QString> CredentialStore::load(const QString &key)
{
    const std::wstring target = targetName(m_service, key);
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        if (GetLastError() == ERROR_NOT_FOUND)
            return std::nullopt;
        throw storeError(lastErrorText());
    }
    const QString secret = QString::fromUtf16(reinterpret_cast<const char16_t *>(credential->CredentialBlob),
                                              qsizetype(credential->CredentialBlobSize / sizeof(char16_t)));
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return secret;
}

#else

// QtKeychain's jobs report through a signal: each is waited for here.
static void runJob(QKeychain::Job &job)
{
    job.setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
}

void CredentialStore::save(const QString &key, const QString &secret)
{
    QKeychain::WritePasswordJob job(m_service);
    job.setInsecureFallback(false);
    job.setKey(key);
    job.setTextData(secret);
    runJob(job);
    if (job.error() != QKeychain::NoError)
        throw storeError(job.errorString());
}

// A locked collection whose unlocking nobody can answer (no one at the
// screen) reads as an entry not found: the Secret Service is asked whether
// its default collection is locked.
static bool defaultCollectionLocked()
{
    const QString service = QStringLiteral("org.freedesktop.secrets");
    QDBusMessage alias = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/secrets"),
                                                        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    const QDBusMessage path = QDBusConnection::sessionBus().call(alias, QDBus::Block, 5000);
    if (path.type() != QDBusMessage::ReplyMessage || path.arguments().isEmpty())
        return false;
    const QString collection = path.arguments().first().value<QDBusObjectPath>().path();
    if (collection.isEmpty() || collection == QLatin1String("/"))
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(service, collection, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusMessage locked = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
    return locked.type() == QDBusMessage::ReplyMessage && !locked.arguments().isEmpty()
        && locked.arguments().first().value<QDBusVariant>().variant().toBool();
}

std::optional<QString> CredentialStore::load(const QString &key)
{
    QKeychain::ReadPasswordJob job(m_service);
    job.setInsecureFallback(false);
    job.setKey(key);
    runJob(job);
    if (job.error() == QKeychain::EntryNotFound && defaultCollectionLocked())
        throw AppError(QStringLiteral("Depozitul de parole al sistemului este blocat: deblocati-l (de exemplu prin "
                                      "autentificarea utilizatorului in sesiunea sa) ca Nolvex --run sa-si poata citi parola."));
    if (job.error() == QKeychain::AccessDenied || job.error() == QKeychain::AccessDeniedByUser)
        throw AppError(QStringLiteral("Depozitul de parole al sistemului este blocat sau a refuzat accesul: ") + job.errorString());
    if (job.error() == QKeychain::EntryNotFound)
        return std::nullopt;
    if (job.error() != QKeychain::NoError)
        throw storeError(job.errorString());
    return job.textData();
}

#endif
