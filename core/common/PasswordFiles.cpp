/*
 * On Unix, keeps one secret per file in a folder and refuses any folder or file that another user
 * owns, can read, or could swap. save() checks the folder's parent and then the folder, writes a
 * private .new file, syncs it and renames it over the target, so a reader finds either the old
 * file or the whole new one. load() tries the systemd credentials folder first and then the
 * folder, reading each through readSecretFile, which checks the descriptor it opened rather than
 * the path. On other systems save() and load() always throw, while remove() works everywhere.
 */
#include "core/common/PasswordFiles.h"

#include "core/common/AppError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

PasswordFiles::PasswordFiles(QString folder) : m_folder(std::move(folder)) {}

#ifdef Q_OS_UNIX
// Gives the permission bits as four octal digits: st_mode 0100644 becomes "0644".
static QString modeText(mode_t mode)
{
    return QStringLiteral("%1").arg(uint(mode & 07777), 4, 8, QLatin1Char('0'));
}

// A file or folder others may read or that is not the user's own: not for
// a secret (libpq refuses such a password file too).
static QString notPrivate(const QString &path, const struct stat &st, bool folder)
{
    const QString what = folder ? QStringLiteral("Dosarul") : QStringLiteral("Fisierul");
    // The owner is compared with the effective user, the one whose rights the process acts with.
    if (st.st_uid != ::geteuid())
        return QStringLiteral("%1 %2 nu este al utilizatorului care ruleaza Nolvex").arg(what, QDir::toNativeSeparators(path));
    // Any group or other bit counts, execute alone included, so mode 0701 is refused as well.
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
    // A path that cannot be stat'ed yields no complaint. save() calls this after creating the
    // folder, and load() only for a folder that exists.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    return notPrivate(path, st, folder);
}

// The folder that holds the passwords' folder, where anyone may write
// (and not sticky, as /tmp is): another user could put a folder of their
// own in its place.
static QString parentOpenToOthers(const QString &folder)
{
    // cleanPath on the absolute path drops a trailing slash, so the parent is the enclosing
    // folder: /srv/pw/ gives /srv.
    const QString parent = QFileInfo(QDir::cleanPath(QDir(folder).absolutePath())).path();
    struct stat st {};
    if (::stat(QFile::encodeName(parent).constData(), &st) != 0)
        return QString();
    // A folder writable by others without the sticky bit is refused: mode 0777 fails, 1777 (as
    // /tmp) passes.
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
    // Any one fault refuses the whole folder: not a directory, not the effective user's, or
    // writable by group or others.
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
    // O_NOFOLLOW makes a link in the last component fail with ELOOP. O_NONBLOCK keeps the open
    // from blocking on a FIFO.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // Only a missing file means "no secret here", which lets load() go on to the next place.
        // Every other failure stops the lookup.
        if (error == ENOENT)
            return std::nullopt;
        if (error == ELOOP)
            throw AppError(QStringLiteral("Fisierul parolei %1 este o legatura; Nolvex citeste parole doar din fisiere obisnuite.").arg(shown));
        throw AppError(QStringLiteral("Fisierul parolei %1 nu se poate citi: %2").arg(shown, QString::fromLocal8Bit(::strerror(error))));
    }
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    struct stat st {};
    // fstat on the open descriptor checks the very file that is read, even if the path is replaced
    // after the open.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw AppError(QStringLiteral("%1 nu este un fisier obisnuit; Nolvex citeste parole doar din fisiere obisnuite.").arg(shown));
    if (const QString why = notPrivate(path, st, false); !why.isEmpty())
        throw AppError(why + QLatin1Char('.'));
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        // A read interrupted by a signal is retried, and a read of 0 bytes is end of file.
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
        // Two bytes over the limit are allowed while reading, room for a trailing CRLF. Anything
        // more stops the read at once, so an oversized file is never held whole.
        if (bytes.size() > PasswordFiles::maxBytes + 2) {
            bytes.fill('\0');
            std::fill(std::begin(buffer), std::end(buffer), '\0');
            throw AppError(QStringLiteral("Fisierul parolei %1 are mai mult de %2 octeti: nu este o parola pastrata de Nolvex.")
                               .arg(shown, QString::number(PasswordFiles::maxBytes)));
        }
    }
    // The stack buffer and the byte arrays are zeroed before they go, on every path that held
    // secret bytes.
    std::fill(std::begin(buffer), std::end(buffer), '\0');
    // A file written by an editor or by echo ends with a line break that is no part of the password.
    if (bytes.endsWith('\n'))
        bytes.chop(bytes.endsWith("\r\n") ? 2 : 1);
    // The limit is checked again once the line end is dropped: a 65 537-byte file ending in \n
    // keeps 65 536 bytes and passes.
    if (bytes.size() > PasswordFiles::maxBytes) {
        bytes.fill('\0');
        throw AppError(QStringLiteral("Fisierul parolei %1 are mai mult de %2 octeti: nu este o parola pastrata de Nolvex.")
                           .arg(shown, QString::number(PasswordFiles::maxBytes)));
    }
    // Bytes that are not valid UTF-8 are not refused; fromUtf8 replaces them.
    QString secret = QString::fromUtf8(bytes);
    bytes.fill('\0');
    return secret;
}
#endif

void PasswordFiles::save(const QString &name, const QString &secret)
{
#ifdef Q_OS_UNIX
    // A parent writable by anyone and not sticky stops the save before anything is created under
    // it.
    if (const QString why = parentOpenToOthers(m_folder); !why.isEmpty())
        throw AppError(why + QStringLiteral("; parola nu s-a pastrat."));
    if (!QFileInfo(m_folder).isDir()) {
        if (!QDir().mkpath(m_folder))
            throw AppError(QStringLiteral("Dosarul parolelor %1 nu se poate crea.").arg(QDir::toNativeSeparators(m_folder)));
        // The mode set here is not checked. notPrivate below refuses the folder if 0700 did not
        // take.
        QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // A folder that already existed is used only if it is the user's and closed to group and
    // others.
    if (const QString why = notPrivate(m_folder, true); !why.isEmpty())
        throw AppError(why + QStringLiteral("; parola nu s-a pastrat."));
    const QString path = QDir(m_folder).filePath(name);
    const QString partial = path + QStringLiteral(".new");
    // A .new left by an earlier failed save is removed, so NewOnly can create the file afresh.
    QFile::remove(partial);
    QFile file(partial);
    // Made private before the secret is in it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw AppError(QStringLiteral("Fisierul parolei %1 nu se poate crea: %2").arg(QDir::toNativeSeparators(partial), file.errorString()));
    QByteArray bytes = secret.toUtf8();
    // Each step runs only if the one before it succeeded. fsync puts the bytes on disk before the
    // rename makes them the secret.
    const bool written = file.write(bytes) == bytes.size() && file.flush() && ::fsync(file.handle()) == 0;
    bytes.fill('\0');
    file.close();
    // rename swaps the new file in for any old one in one step. On any failure the partial file is
    // removed and the old secret file is left as it was.
    if (!written || ::rename(QFile::encodeName(partial).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(partial);
        throw AppError(QStringLiteral("Fisierul parolei %1 nu se poate scrie: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    }
#else
    Q_UNUSED(name);
    Q_UNUSED(secret);
    throw AppError(QStringLiteral("Parolele in fisiere sunt doar pentru Linux; pe Windows raman in Credential Manager."));
#endif
}

std::optional<QString> PasswordFiles::load(const QString &name)
{
#ifdef Q_OS_UNIX
    QStringList paths;
    const QString handed = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    // An unset or empty CREDENTIALS_DIRECTORY skips the handed folder. A set one that fails the
    // check stops the lookup instead of falling through to the folder.
    if (!handed.isEmpty()) {
        if (const QString why = handedFolderFault(handed); !why.isEmpty())
            throw AppError(why + QLatin1Char('.'));
        paths << QDir(handed).filePath(name);
    }
    // A folder that does not exist yet is not checked. Its path is still tried, and the open finds
    // nothing (ENOENT).
    if (QFileInfo(m_folder).exists()) {
        if (const QString why = notPrivate(m_folder, true); !why.isEmpty())
            throw AppError(why + QLatin1Char('.'));
        if (const QString why = parentOpenToOthers(m_folder); !why.isEmpty())
            throw AppError(why + QLatin1Char('.'));
    }
    paths << QDir(m_folder).filePath(name);
    // The first place that holds the file wins, so a handed credential hides one of the same name
    // in the folder.
    for (const QString &path : std::as_const(paths)) {
        if (std::optional<QString> secret = readSecretFile(path))
            return secret;
    }
    return std::nullopt;
#else
    Q_UNUSED(name);
    throw AppError(QStringLiteral("Parolele in fisiere sunt doar pentru Linux; pe Windows raman in Credential Manager."));
#endif
}


void PasswordFiles::remove(const QString &name)
{
    // Only the folder's file is removed, never a handed credential, and a file that is not there
    // is no error.
    const QString path = QDir(m_folder).filePath(name);
    if (QFileInfo::exists(path) && !QFile::remove(path))
        throw AppError(QStringLiteral("Fisierul %1 nu se poate sterge.").arg(QDir::toNativeSeparators(path)));
}
