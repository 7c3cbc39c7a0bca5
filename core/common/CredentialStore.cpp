#include "core/common/CredentialStore.h"

#include "core/common/AppError.h"
#include "core/common/DataFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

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

CredentialStore::CredentialStore(Kind kind, QString folder, QString service)
    : m_kind(kind),
      m_folder(kind == Kind::Files && folder.isEmpty() ? QDir(homeDataFolder()).filePath(QStringLiteral("credentials")) : std::move(folder)),
      m_service(std::move(service))
{
}

// The key written so that any name makes one plain file name: letters,
// digits and "-._~" as they are, every other byte as %XX; a key too long
// for a file name by its SHA-256.
QString CredentialStore::fileName(const QString &key)
{
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(key));
    if (encoded.size() <= 200)
        return encoded;
    return QStringLiteral("sha256-") + QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

void CredentialStore::save(const QString &key, const QString &secret)
{
    if (m_kind == Kind::Files)
        return saveFile(key, secret);
    saveSystem(key, secret);
}

std::optional<QString> CredentialStore::load(const QString &key)
{
    if (m_kind == Kind::Files)
        return loadFile(key);
    return loadSystem(key);
}

void CredentialStore::remove(const QString &key)
{
    if (m_kind == Kind::System)
        return removeSystem(key);
    const QString path = QDir(m_folder).filePath(fileName(key));
    if (QFileInfo::exists(path) && !QFile::remove(path))
        throw AppError(QStringLiteral("Fisierul %1 nu se poate sterge.").arg(QDir::toNativeSeparators(path)));
}

QString CredentialStore::where() const
{
    if (m_kind == Kind::Files)
        return QStringLiteral("fisierele de parole din %1").arg(QDir::toNativeSeparators(m_folder));
#ifdef Q_OS_WIN
    return QStringLiteral("Windows Credential Manager al utilizatorului");
#else
    return QStringLiteral("depozitul de parole al sesiunii utilizatorului, Secret Service");
#endif
}

void CredentialStore::probe()
{
    load(QStringLiteral("probe/nolvex --check"));
}

#ifdef Q_OS_UNIX
// A file or folder others may read or that is not the user's own: not for
// a secret (libpq refuses such a password file too).
static QString notPrivate(const QString &path, bool folder)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    if (st.st_uid != ::geteuid())
        return QStringLiteral("%1 %2 nu este al utilizatorului care ruleaza Nolvex").arg(folder ? QStringLiteral("Dosarul") : QStringLiteral("Fisierul"),
                                                                                       QDir::toNativeSeparators(path));
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        // One arg() for all: a path may hold "%2" (a percent-encoded "/").
        return QStringLiteral("%1 %2 poate fi citit si de alti utilizatori (mod %3); Nolvex pastreaza parole doar unde le poate citi "
                              "numai proprietarul (chmod %4 %2)")
            .arg(folder ? QStringLiteral("Dosarul") : QStringLiteral("Fisierul"), QDir::toNativeSeparators(path),
                 QStringLiteral("%1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')),
                 folder ? QStringLiteral("700") : QStringLiteral("600"));
    return QString();
}
#endif

void CredentialStore::saveFile(const QString &key, const QString &secret)
{
#ifdef Q_OS_UNIX
    if (!QFileInfo(m_folder).isDir()) {
        if (!QDir().mkpath(m_folder))
            throw AppError(QStringLiteral("Dosarul parolelor %1 nu se poate crea.").arg(QDir::toNativeSeparators(m_folder)));
        QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    if (const QString why = notPrivate(m_folder, true); !why.isEmpty())
        throw AppError(why + QStringLiteral("; parola nu s-a pastrat."));
    const QString path = QDir(m_folder).filePath(fileName(key));
    const QString partial = path + QStringLiteral(".new");
    QFile::remove(partial);
    QFile file(partial);
    // Made private before the secret is in it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw AppError(QStringLiteral("Fisierul parolei %1 nu se poate crea: %2").arg(QDir::toNativeSeparators(partial), file.errorString()));
    QByteArray bytes = secret.toUtf8();
    const bool written = file.write(bytes) == bytes.size() && file.flush() && ::fsync(file.handle()) == 0;
    bytes.fill('\0');
    file.close();
    if (!written || ::rename(QFile::encodeName(partial).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(partial);
        throw AppError(QStringLiteral("Fisierul parolei %1 nu se poate scrie: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    }
#else
    Q_UNUSED(key);
    Q_UNUSED(secret);
    throw AppError(QStringLiteral("Parolele in fisiere sunt doar pentru Linux; pe Windows raman in Credential Manager."));
#endif
}

std::optional<QString> CredentialStore::loadFile(const QString &key)
{
#ifdef Q_OS_UNIX
    QStringList paths;
    const QString handed = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    if (!handed.isEmpty())
        paths << QDir(handed).filePath(fileName(key));
    if (QFileInfo(m_folder).exists()) {
        if (const QString why = notPrivate(m_folder, true); !why.isEmpty())
            throw AppError(why + QLatin1Char('.'));
    }
    paths << QDir(m_folder).filePath(fileName(key));
    for (const QString &path : std::as_const(paths)) {
        QFile file(path);
        if (!file.exists())
            continue;
        if (const QString why = notPrivate(path, false); !why.isEmpty())
            throw AppError(why + QLatin1Char('.'));
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(QStringLiteral("Fisierul parolei %1 nu se poate citi: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
        QByteArray bytes = file.read(64 * 1024);
        // A file written by an editor or by echo ends with a line break that is no part of the password.
        if (bytes.endsWith('\n'))
            bytes.chop(bytes.endsWith("\r\n") ? 2 : 1);
        QString secret = QString::fromUtf8(bytes);
        bytes.fill('\0');
        return secret;
    }
    return std::nullopt;
#else
    Q_UNUSED(key);
    throw AppError(QStringLiteral("Parolele in fisiere sunt doar pentru Linux; pe Windows raman in Credential Manager."));
#endif
}

QString CredentialStore::operatorKey(const QString &company, const QString &user)
{
    return QStringLiteral("operator/") + company + QLatin1Char('/') + user;
}

QString CredentialStore::refusedKey(const QString &company, const QString &user)
{
    return QStringLiteral("refused/") + company + QLatin1Char('/') + user;
}

static AppError storeError(const QString &what)
{
#ifdef Q_OS_WIN
    return AppError(QStringLiteral("Depozitul de parole al sistemului nu raspunde: ") + what);
#else
    return AppError(QStringLiteral("Depozitul de parole al sistemului nu raspunde: %1. Pe un calculator la care nu lucreaza nimeni "
                                   "(un server, o rulare la 06:00 fara utilizator autentificat) pastrati parolele in fisiere: "
                                   "[Credentials] Store=files in Nolvex.ini (vezi ghidul administratorului).").arg(what));
#endif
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

void CredentialStore::saveSystem(const QString &key, const QString &secret)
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

void CredentialStore::removeSystem(const QString &key)
{
    const std::wstring target = targetName(m_service, key);
    if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0) && GetLastError() != ERROR_NOT_FOUND)
        throw storeError(lastErrorText());
}

std::optional<QString> CredentialStore::loadSystem(const QString &key)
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

void CredentialStore::saveSystem(const QString &key, const QString &secret)
{
    QKeychain::WritePasswordJob job(m_service);
    job.setInsecureFallback(false);
    job.setKey(key);
    job.setTextData(secret);
    runJob(job);
    if (job.error() != QKeychain::NoError)
        throw storeError(job.errorString());
}

void CredentialStore::removeSystem(const QString &key)
{
    QKeychain::DeletePasswordJob job(m_service);
    job.setInsecureFallback(false);
    job.setKey(key);
    runJob(job);
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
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

std::optional<QString> CredentialStore::loadSystem(const QString &key)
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
