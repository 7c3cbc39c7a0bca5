#include "core/common/CredentialStore.h"

#include "core/common/AppError.h"
#include "core/common/DataFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#ifdef Q_OS_UNIX
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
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
    // What could not be read back whole is not kept.
    if (secret.toUtf8().size() > maxSecretBytes)
        throw AppError(QStringLiteral("Parola are mai mult de %1 octeti; Nolvex nu pastreaza o parola atat de lunga.")
                           .arg(maxSecretBytes));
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
static QString modeText(mode_t mode)
{
    return QStringLiteral("%1").arg(uint(mode & 07777), 4, 8, QLatin1Char('0'));
}

// A file or folder others may read or that is not the user's own: not for
// a secret (libpq refuses such a password file too).
static QString notPrivate(const QString &path, const struct stat &st, bool folder)
{
    const QString what = folder ? QStringLiteral("Dosarul") : QStringLiteral("Fisierul");
    if (st.st_uid != ::geteuid())
        return QStringLiteral("%1 %2 nu este al utilizatorului care ruleaza Nolvex").arg(what, QDir::toNativeSeparators(path));
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        // One arg() for all: a path may hold "%2" (a percent-encoded "/").
        return QStringLiteral("%1 %2 poate fi citit si de alti utilizatori (mod %3); Nolvex pastreaza parole doar unde le poate citi "
                              "numai proprietarul (chmod %4 %2)")
            .arg(what, QDir::toNativeSeparators(path), modeText(st.st_mode), folder ? QStringLiteral("700") : QStringLiteral("600"));
    return QString();
}

static QString notPrivate(const QString &path, bool folder)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    return notPrivate(path, st, folder);
}

// The folder that holds the passwords' folder, where anyone may write
// (and not sticky, as /tmp is): another user could put a folder of their
// own in its place.
static QString parentOpenToOthers(const QString &folder)
{
    const QString parent = QFileInfo(QDir::cleanPath(QDir(folder).absolutePath())).path();
    struct stat st {};
    if (::stat(QFile::encodeName(parent).constData(), &st) != 0)
        return QString();
    if ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX))
        return QStringLiteral("Dosarul %1, in care sta dosarul parolelor, poate fi scris de oricine (mod %2): altcineva i-ar putea "
                              "inlocui dosarul parolelor; Nolvex nu foloseste parole de acolo (chmod o-w %1)")
            .arg(QDir::toNativeSeparators(parent), modeText(st.st_mode));
    return QString();
}

// The folder systemd hands the service its credentials in: the service
// user's, written by nobody else (systemd makes it so).
static QString handedFolderFault(const QString &folder)
{
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return QString();
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return QStringLiteral("Dosarul CREDENTIALS_DIRECTORY %1 nu este cel pe care il face systemd (al utilizatorului care ruleaza "
                              "Nolvex, scris doar de el; mod %2): Nolvex nu ia parole din el")
            .arg(QDir::toNativeSeparators(folder), modeText(st.st_mode));
    return QString();
}

// A secret's file, opened once, without following a link and without
// waiting on a FIFO, and checked as opened: a regular file of the user's
// that only they may read, read whole. Empty when there is no such file.
static std::optional<QString> readSecretFile(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return std::nullopt;
        if (error == ELOOP)
            throw AppError(QStringLiteral("Fisierul parolei %1 este o legatura; Nolvex citeste parole doar din fisiere obisnuite.").arg(shown));
        throw AppError(QStringLiteral("Fisierul parolei %1 nu se poate citi: %2").arg(shown, QString::fromLocal8Bit(::strerror(error))));
    }
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw AppError(QStringLiteral("%1 nu este un fisier obisnuit; Nolvex citeste parole doar din fisiere obisnuite.").arg(shown));
    if (const QString why = notPrivate(path, st, false); !why.isEmpty())
        throw AppError(why + QLatin1Char('.'));
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            bytes.fill('\0');
            throw AppError(QStringLiteral("Fisierul parolei %1 nu se poate citi: %2").arg(shown, QString::fromLocal8Bit(::strerror(error))));
        }
        if (got == 0)
            break;
        bytes.append(buffer, got);
        if (bytes.size() > CredentialStore::maxSecretBytes + 2) {
            bytes.fill('\0');
            std::fill(std::begin(buffer), std::end(buffer), '\0');
            throw AppError(QStringLiteral("Fisierul parolei %1 are mai mult de %2 octeti: nu este o parola pastrata de Nolvex.")
                               .arg(shown, QString::number(CredentialStore::maxSecretBytes)));
        }
    }
    std::fill(std::begin(buffer), std::end(buffer), '\0');
    // A file written by an editor or by echo ends with a line break that is no part of the password.
    if (bytes.endsWith('\n'))
        bytes.chop(bytes.endsWith("\r\n") ? 2 : 1);
    if (bytes.size() > CredentialStore::maxSecretBytes) {
        bytes.fill('\0');
        throw AppError(QStringLiteral("Fisierul parolei %1 are mai mult de %2 octeti: nu este o parola pastrata de Nolvex.")
                           .arg(shown, QString::number(CredentialStore::maxSecretBytes)));
    }
    QString secret = QString::fromUtf8(bytes);
    bytes.fill('\0');
    return secret;
}
#endif

void CredentialStore::saveFile(const QString &key, const QString &secret)
{
#ifdef Q_OS_UNIX
    if (const QString why = parentOpenToOthers(m_folder); !why.isEmpty())
        throw AppError(why + QStringLiteral("; parola nu s-a pastrat."));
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
    if (!handed.isEmpty()) {
        if (const QString why = handedFolderFault(handed); !why.isEmpty())
            throw AppError(why + QLatin1Char('.'));
        paths << QDir(handed).filePath(fileName(key));
    }
    if (QFileInfo(m_folder).exists()) {
        if (const QString why = notPrivate(m_folder, true); !why.isEmpty())
            throw AppError(why + QLatin1Char('.'));
        if (const QString why = parentOpenToOthers(m_folder); !why.isEmpty())
            throw AppError(why + QLatin1Char('.'));
    }
    paths << QDir(m_folder).filePath(fileName(key));
    for (const QString &path : std::as_const(paths)) {
        if (std::optional<QString> secret = readSecretFile(path))
            return secret;
    }
    return std::nullopt;
#else
    Q_UNUSED(key);
    throw AppError(QStringLiteral("Parolele in fisiere sunt doar pentru Linux; pe Windows raman in Credential Manager."));
#endif
}

// A name with its separator and escape character escaped: "/" cannot
// then split it elsewhere. A name with neither is kept as it is, so that
// its key is the one earlier Nolvex versions used.
static QString keyPart(QString name)
{
    return name.replace(QLatin1Char('%'), QLatin1String("%25")).replace(QLatin1Char('/'), QLatin1String("%2F"));
}

static QString entryPrefix(CredentialStore::Entry entry)
{
    return entry == CredentialStore::Entry::Password ? QStringLiteral("operator/") : QStringLiteral("refused/");
}

QString CredentialStore::key(Entry entry, const QString &company, const QString &user)
{
    return entryPrefix(entry) + keyPart(company) + QLatin1Char('/') + keyPart(user);
}

// A name as key() writes it: every "%" begins "%25" or "%2F".
static bool writtenAsKeyPart(const QString &name)
{
    for (qsizetype i = name.indexOf(QLatin1Char('%')); i >= 0; i = name.indexOf(QLatin1Char('%'), i + 1)) {
        const QStringView code = QStringView(name).mid(i + 1, 2);
        if (code != QLatin1String("25") && code != QLatin1String("2F"))
            return false;
    }
    return true;
}

// Earlier versions joined the names as they are: ("Firma", "A/op") and
// ("Firma/A", "op") had one key. Such a key is read only where it is the
// pair's alone: neither name holds a "/", and it is no other pair's key
// now (a name holding "%2F" is what key() makes of "/"). Empty when there
// is none, or it is the key itself.
QString CredentialStore::earlierKey(Entry entry, const QString &company, const QString &user)
{
    if (company.contains(QLatin1Char('/')) || user.contains(QLatin1Char('/')))
        return QString();
    if (writtenAsKeyPart(company) && writtenAsKeyPart(user))
        return QString();
    return entryPrefix(entry) + company + QLatin1Char('/') + user;
}

std::optional<QString> CredentialStore::load(Entry entry, const QString &company, const QString &user)
{
    if (std::optional<QString> kept = load(key(entry, company, user)))
        return kept;
    const QString earlier = earlierKey(entry, company, user);
    return earlier.isEmpty() ? std::nullopt : load(earlier);
}

void CredentialStore::save(Entry entry, const QString &company, const QString &user, const QString &secret)
{
    save(key(entry, company, user), secret);
    if (const QString earlier = earlierKey(entry, company, user); !earlier.isEmpty())
        remove(earlier);
}

void CredentialStore::remove(Entry entry, const QString &company, const QString &user)
{
    remove(key(entry, company, user));
    if (const QString earlier = earlierKey(entry, company, user); !earlier.isEmpty())
        remove(earlier);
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
