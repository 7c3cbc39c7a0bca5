/*
 * Keeps secrets in files through PasswordFiles or in the system's store, as the kind given at
 * construction says: save, load and remove each branch on m_kind, the file branch naming each file
 * by fileName(key), the system branch going through saveSystem, loadSystem and removeSystem, built
 * for the Windows Credential Manager or for QtKeychain with a D-Bus question to the Secret
 * Service. Operator entries get their key from a prefix and the escaped company and user names.
 * Loading falls back to the unescaped key earlier versions wrote, and saving or removing clears
 * that key, so that an entry is left under one key only.
 */
#include "core/common/CredentialStore.h"

#include "core/common/AppError.h"
#include "core/common/DataFolder.h"
#include "core/common/PasswordFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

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

// Only Files gets a default folder; a System store keeps the folder as it was given, empty or not.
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
    // For example "operator/Firma/op" becomes "operator%2FFirma%2Fop"; the hashed name is always
    // "sha256-" and 64 hex digits, 71 characters.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(key));
    if (encoded.size() <= 200)
        return encoded;
    return QStringLiteral("sha256-") + QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Checked before either branch, so both stores refuse the same lengths; the limit counts UTF-8
// bytes, so "ș" counts 2.
void CredentialStore::save(const QString &key, const QString &secret)
{
    // What could not be read back whole is not kept.
    if (secret.toUtf8().size() > maxSecretBytes)
        throw AppError(QStringLiteral("Parola are mai mult de %1 octeti; Nolvex nu pastreaza o parola atat de lunga.")
                           .arg(maxSecretBytes));
    if (m_kind == Kind::Files)
        return PasswordFiles(m_folder).save(fileName(key), secret);
    saveSystem(key, secret);
}

std::optional<QString> CredentialStore::load(const QString &key)
{
    if (m_kind == Kind::Files)
        return PasswordFiles(m_folder).load(fileName(key));
    return loadSystem(key);
}

void CredentialStore::remove(const QString &key)
{
    // With two kinds, testing System here picks the same branches as testing Files does in save
    // and load.
    if (m_kind == Kind::System)
        return removeSystem(key);
    PasswordFiles(m_folder).remove(fileName(key));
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

// Only whether load throws matters; the result is dropped. The key has neither prefix key()
// writes, so it is no operator's entry.
void CredentialStore::probe()
{
    load(QStringLiteral("probe/nolvex --check"));
}

// A name with its separator and escape character escaped: "/" cannot
// then split it elsewhere. A name with neither is kept as it is, so that
// its key is the one earlier Nolvex versions used.
static QString keyPart(QString name)
{
    // "%" is replaced first: the other way round, the "%" of a "%2F" just written would become
    // "%252F". "A/op" gives "A%2Fop", "50%" gives "50%25".
    return name.replace(QLatin1Char('%'), QLatin1String("%25")).replace(QLatin1Char('/'), QLatin1String("%2F"));
}

static QString entryPrefix(CredentialStore::Entry entry)
{
    return entry == CredentialStore::Entry::Password ? QStringLiteral("operator/") : QStringLiteral("refused/");
}

QString CredentialStore::key(Entry entry, const QString &company, const QString &user)
{
    // ("Firma", "A/op") gives "operator/Firma/A%2Fop" and ("Firma/A", "op") gives
    // "operator/Firma%2FA/op": two keys where earlier versions wrote one.
    return entryPrefix(entry) + keyPart(company) + QLatin1Char('/') + keyPart(user);
}

// A name as key() writes it: every "%" begins "%25" or "%2F".
static bool writtenAsKeyPart(const QString &name)
{
    // A name without "%" passes at once. A "%" among the last two characters gets a code shorter
    // than two and fails.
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
    // Such a pair's earlier key was shared with another pair, so it is never read for it.
    if (company.contains(QLatin1Char('/')) || user.contains(QLatin1Char('/')))
        return QString();
    // A name without "%" and without "/" is unchanged by keyPart, so its earlier key is the
    // current one. A name whose "%" are all "%25" or "%2F" could be key()'s output for another
    // name: "A%2Fb" was earlier "operator/A%2Fb/op", which is now key(Password, "A/b", "op").
    if (writtenAsKeyPart(company) && writtenAsKeyPart(user))
        return QString();
    // For example ("50%", "op") gives "operator/50%/op", while key() gives "operator/50%25/op".
    return entryPrefix(entry) + company + QLatin1Char('/') + user;
}

std::optional<QString> CredentialStore::load(Entry entry, const QString &company, const QString &user)
{
    // The current key wins; the earlier one is read only when nothing is kept under it.
    if (std::optional<QString> kept = load(key(entry, company, user)))
        return kept;
    const QString earlier = earlierKey(entry, company, user);
    return earlier.isEmpty() ? std::nullopt : load(earlier);
}

void CredentialStore::save(Entry entry, const QString &company, const QString &user, const QString &secret)
{
    // The new key is written before the earlier one is removed, so a failed write leaves the
    // earlier entry in place.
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

// On Linux the message goes on to point to file storage, for machines without a desktop session.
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
    // For example "Nolvex/operator/Firma/op" with the default service.
    return (service + QLatin1Char('/') + key).toStdWString();
}

static QString lastErrorText()
{
    wchar_t *text = nullptr;
    // Read before anything else, since later calls may overwrite the thread's last error.
    const DWORD code = GetLastError();
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    // When the system has no text for the code, the message gives the number.
    const QString message = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("eroarea Windows %1").arg(code);
    LocalFree(text);
    return message;
}

void CredentialStore::saveSystem(const QString &key, const QString &secret)
{
    std::wstring target = targetName(m_service, key);
    std::wstring user = key.toStdWString();
    // The blob is the UTF-16 code units as they are, two bytes each; loadSystem divides by
    // sizeof(char16_t) to get them back.
    QByteArray blob(reinterpret_cast<const char *>(secret.utf16()), secret.size() * qsizetype(sizeof(char16_t)));
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = DWORD(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    // Kept for this user on this computer across logons, without roaming to other machines.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    const bool written = CredWriteW(&credential, 0);
    // Cleared whether or not the write succeeded, before any error is raised.
    blob.fill('\0');
    if (!written)
        throw storeError(lastErrorText());
}

void CredentialStore::removeSystem(const QString &key)
{
    const std::wstring target = targetName(m_service, key);
    // A credential that is not there counts as removed.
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
    // The secret's bytes in the buffer the system returned are zeroed before it is freed.
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return secret;
}

#else

// QtKeychain's jobs report through a signal: each is waited for here.
static void runJob(QKeychain::Job &job)
{
    // The job lives on the caller's stack, so it must not delete itself once finished.
    job.setAutoDelete(false);
    QEventLoop loop;
    // Connected before start, so that finishing ends exec().
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
}

void CredentialStore::saveSystem(const QString &key, const QString &secret)
{
    QKeychain::WritePasswordJob job(m_service);
    // Without a working keyring the job fails, instead of QtKeychain falling back to a plain
    // settings file.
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
    // Waits at most 5000 ms. No reply, or an empty one, counts as unlocked, and the caller then
    // reports the entry as not found.
    const QDBusMessage path = QDBusConnection::sessionBus().call(alias, QDBus::Block, 5000);
    if (path.type() != QDBusMessage::ReplyMessage || path.arguments().isEmpty())
        return false;
    const QString collection = path.arguments().first().value<QDBusObjectPath>().path();
    // A path of "/" is the Secret Service's answer when no collection has the alias.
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
    // Asked before the plain not-found case, so a locked store raises an error instead of loading
    // as empty.
    if (job.error() == QKeychain::EntryNotFound && defaultCollectionLocked())
        throw AppError(QStringLiteral("Depozitul de parole al sistemului este blocat: deblocati-l (de exemplu prin "
                                      "autentificarea utilizatorului in sesiunea sa) ca Nolvex --run sa-si poata citi parola."));
    // An access denied by the user ends the run with an error, not as a missing entry.
    if (job.error() == QKeychain::AccessDenied || job.error() == QKeychain::AccessDeniedByUser)
        throw AppError(QStringLiteral("Depozitul de parole al sistemului este blocat sau a refuzat accesul: ") + job.errorString());
    if (job.error() == QKeychain::EntryNotFound)
        return std::nullopt;
    if (job.error() != QKeychain::NoError)
        throw storeError(job.errorString());
    return job.textData();
}

#endif
