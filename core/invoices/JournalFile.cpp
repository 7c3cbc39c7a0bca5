#include "core/invoices/JournalFile.h"

#include "core/common/AppError.h"
#include "core/common/AtomicFile.h"
#include "core/common/DataFolder.h"
#include "core/common/OwnerOnlyAccess.h"
#include "core/login/Session.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QLockFile>
#include <mutex>
#include <QSet>
#include <QThread>
#include <QStorageInfo>
#include <QUrl>

#include <atomic>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

static const QByteArray heading = "### ";

// The block this process writes in each journal file: its heading's title
// and mark, and where the file ended after its last line. Another process
// that wrote between two of its lines (a second run of the company, a
// window) moved that end: the block's next line then goes under a heading
// of its own that continues the block, so that no block's lines mix with
// another's, and a reader puts the block's parts together by their mark.
struct OpenBlock
{
    QString title;
    QString mark;   // "[<pid>.<n>]"
    qint64 end = -1;
};
static std::mutex &openBlocksMutex()
{
    static std::mutex mutex;
    return mutex;
}
static QHash<QString, OpenBlock> &openBlocks()
{
    static QHash<QString, OpenBlock> blocks;
    return blocks;
}
static QString newMark()
{
    static std::atomic<quint64> blocks{0};
    return QStringLiteral("[%1.%2]").arg(QString::number(QCoreApplication::applicationPid()), QString::number(++blocks));
}
// A heading's mark: its last word when that is "[...]", else empty.
static QByteArray markOf(const QByteArray &headingLine)
{
    if (!headingLine.endsWith(']'))
        return {};
    const qsizetype open = headingLine.lastIndexOf(" [");
    return open < 0 ? QByteArray() : headingLine.mid(open + 1);
}
// How long an append waits for another process's append or trim.
static constexpr int lockWaitMs = 5'000;
static constexpr int staleLockMs = 5'000;

// The journal files whose lock's owner this process found making no
// progress: not waited for again.
static std::mutex &stuckLocksMutex()
{
    static std::mutex mutex;
    return mutex;
}
static QSet<QString> &stuckLocks()
{
    static QSet<QString> paths;
    return paths;
}

JournalFile::JournalFile(QString path, qint64 maxBytes) : m_path(std::move(path)), m_maxBytes(maxBytes) {}

// Letters without their accents, digits, and a few signs every file system
// takes; the rest becomes '_'. Kept short, so that the whole path stays well
// within Windows' 260 characters.
static QString readablePart(const QString &companyName)
{
    constexpr int longest = 40;
    QString part;
    for (const QChar c : companyName.normalized(QString::NormalizationForm_KD)) {
        if (part.size() >= longest)
            break;
        if (c.isMark())
            continue;
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-'))
            part += c;
        else if (!part.endsWith(QLatin1Char('_')))
            part += QLatin1Char('_');
    }
    while (part.startsWith(QLatin1Char('_')))
        part.remove(0, 1);
    while (part.endsWith(QLatin1Char('_')))
        part.chop(1);
    return part;
}

QString JournalFile::pathFor(const Session &session)
{
    return pathFor(session.companyName, session.server, session.database);
}

QString JournalFile::pathFor(const QString &companyName, const QString &server, const QString &database)
{
    const QDir folder(QDir(homeDataFolder()).filePath(QStringLiteral("jurnal")));
    const auto fileFor = [&](const QString &whole) {
        const QString hash = QString::fromLatin1(QCryptographicHash::hash(whole.toUtf8(), QCryptographicHash::Sha256).toHex().left(10));
        const QString part = readablePart(companyName);
        // "firma_" first keeps Windows' device names (CON, NUL, …) out.
        return folder.filePath(QStringLiteral("firma_") + (part.isEmpty() ? QString() : part + QLatin1Char('_')) + hash + QStringLiteral(".log"));
    };
    const QString nameOnly = fileFor(companyName);
    const QString path = database.isEmpty() ? nameOnly : fileFor(companyName + QLatin1Char('\n') + server + QLatin1Char('/') + database);
    // Where the file was kept before: the name's hash alone, or the name percent-encoded.
    const QString encoded = folder.filePath(QStringLiteral("firma_")
                                            + QString::fromLatin1(QUrl::toPercentEncoding(companyName, " "))
                                            + QStringLiteral(".log"));
    for (const QString &earlier : {nameOnly, encoded}) {
        if (earlier != path && !QFile::exists(path) && earlier.size() < 250 && QFile::exists(earlier))
            QFile::rename(earlier, path);
    }
    return path;
}

bool JournalFile::beginBlock(const QString &title)
{
    const QString mark = newMark();
    {
        const std::lock_guard guard(openBlocksMutex());
        openBlocks().insert(m_path, OpenBlock{title, mark, -1});
    }
    return write(QString::fromLatin1(heading) + QDateTime::currentDateTime().toString(Qt::ISODate) + QLatin1Char(' ') + title
                 + QLatin1Char(' ') + mark);
}

bool JournalFile::append(const QString &line)
{
    // A line break inside a journal line would read as a heading or a line of its own.
    QString flat = line;
    flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (flat.startsWith(QString::fromLatin1(heading)))
        flat.prepend(QLatin1Char(' '));
    return write(flat);
}

// The journal file opened to append, made the user's alone when new and
// where an earlier version left it open to others. On Unix it is opened
// once, never through a link (one planted in its place would have this
// program write and change the mode of the file it points to), and
// checked as opened: a regular file.
static bool openForAppend(QFile &file, const QString &path, QString &error)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int code = errno;
        error = code == ELOOP ? QStringLiteral("%1 este o legatura; Nolvex nu scrie jurnalul prin ea").arg(QDir::toNativeSeparators(path))
                              : QString::fromLocal8Bit(::strerror(code));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = QStringLiteral("%1 nu este un fisier obisnuit").arg(QDir::toNativeSeparators(path));
        return false;
    }
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        ::fchmod(fd, S_IRUSR | S_IWUSR);
    if (!file.open(fd, QIODevice::Append | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        error = file.errorString();
        return false;
    }
    return true;
#else
    file.setFileName(path);
    if (!file.open(QIODevice::Append | QIODevice::Unbuffered)) {
        error = file.errorString();
        return false;
    }
    if (file.size() == 0 || (file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther)))
        restrictToOwner(path);
    return true;
#endif
}

bool JournalFile::write(const QString &line)
{
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        if (!QDir().mkpath(folder)) {
            m_error = QStringLiteral("Dosarul %1 nu se poate crea.").arg(QDir::toNativeSeparators(folder));
            return false;
        }
        // The company's journals are its data: the user's alone.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Asked for again every few milliseconds: QLockFile's own wait doubles
    // its pauses, and a writer that keeps taking the lock would starve it.
    // A writer holds the lock for a line's time: a lock file nobody has
    // touched for staleLockMs and whose owner is gone, or which is empty (its
    // writer killed while making it), is taken over. One whose owner lives
    // but makes no progress (frozen) is waited for once in this process:
    // from then on its lines are appended without the lock, each whole in
    // one write, and the file says so once, until the lock comes free again.
    QLockFile lock(m_path + QStringLiteral(".lock"));
    lock.setStaleLockTime(staleLockMs);
    bool locked = lock.tryLock(0);
    bool stuck = false;
    bool firstStuck = false;
    {
        const std::lock_guard guard(stuckLocksMutex());
        stuck = stuckLocks().contains(m_path);
    }
    QElapsedTimer waited;
    waited.start();
    while (!locked && !stuck && lock.error() == QLockFile::LockFailedError && waited.elapsed() < lockWaitMs) {
        QThread::msleep(5);
        locked = lock.tryLock(0);
    }
    if (!locked && lock.error() == QLockFile::LockFailedError) {
        const std::lock_guard guard(stuckLocksMutex());
        firstStuck = !stuckLocks().contains(m_path);
        stuckLocks().insert(m_path);
    } else if (locked && stuck) {
        const std::lock_guard guard(stuckLocksMutex());
        stuckLocks().remove(m_path);
    }
    if (!locked && lock.error() != QLockFile::LockFailedError) {
        const QStorageInfo disk(folder);
        m_error = disk.isValid() && disk.bytesAvailable() < 64 * 1024
            ? QStringLiteral("discul %1 este plin").arg(QDir::toNativeSeparators(disk.rootPath()))
            : QStringLiteral("fisierul de blocare %1 nu se poate crea").arg(QDir::toNativeSeparators(lock.fileName()));
        return false;
    }
    QFile file;
    if (!openForAppend(file, m_path, m_error))
        return false;
    const qint64 before = file.size();
    QByteArray bytes = line.toUtf8() + '\n';
    {
        const std::lock_guard guard(openBlocksMutex());
        const auto block = openBlocks().constFind(m_path);
        if (block != openBlocks().cend() && block->end >= 0 && block->end != before)
            bytes.prepend((QString::fromLatin1(heading) + QDateTime::currentDateTime().toString(Qt::ISODate) + QLatin1Char(' ')
                           + block->title + QStringLiteral(" (continuare) ") + block->mark + QLatin1Char('\n'))
                              .toUtf8());
    }
    if (firstStuck)
        bytes.prepend(QStringLiteral("(Fisierul este blocat de peste %1 s de un program care nu mai lucreaza; liniile "
                                     "acestui program se scriu de acum fara blocare.)\n").arg(lockWaitMs / 1000).toUtf8());
    if (const qint64 written = file.write(bytes); written != bytes.size()) {
        // A full disk took part of the line: the file goes back to its
        // lines whole. A short write sets no error of the system's.
        m_error = written > 0 || file.error() == QFileDevice::NoError
            ? QStringLiteral("s-au scris doar %1 din %2 octeti: discul este plin sau fisierul a atins marimea maxima permisa")
                  .arg(QString::number(qMax<qint64>(written, 0)), QString::number(bytes.size()))
            : file.errorString();
        file.resize(before);
        return false;
    }
    qint64 size = file.size();
    file.close();
    // Trimming rewrites the file: only under the lock.
    if (size > m_maxBytes && locked) {
        trim();
        size = QFileInfo(m_path).size();
    }
    {
        const std::lock_guard guard(openBlocksMutex());
        if (const auto block = openBlocks().find(m_path); block != openBlocks().end())
            block->end = size;
    }
    return true;
}

// Keeps the newest blocks within half the limit, so that trimming is rare.
// A last block larger than that alone loses its oldest lines, as does a
// file without headings; the file never stays over its limit.
void JournalFile::trim()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray all = file.readAll();
    file.close();
    const qint64 keep = m_maxBytes / 2;
    qsizetype cut = -1;
    for (qsizetype at = all.lastIndexOf("\n" + heading); at > 0 && all.size() - at - 1 <= keep;
         at = all.lastIndexOf("\n" + heading, at - 1))
        cut = at + 1;
    if (cut < 0) {
        // No whole block fits: the newest whole lines that do.
        const qsizetype from = all.indexOf('\n', all.size() - keep - 1);
        cut = from < 0 ? all.size() : from + 1;
    }
    if (cut <= 0)
        return;
    try {
        writeFileAtomically(m_path, all.mid(cut));
    } catch (const AppError &e) {
        m_error = e.message();
    }
}

// The end of the file from the start of a line: a window opening a large
// journal reads no more than this.
QByteArray JournalFile::tail() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = file.size();
    if (size <= tailBytes)
        return file.readAll();
    file.seek(size - tailBytes);
    QByteArray bytes = file.read(tailBytes);
    const qsizetype firstLine = bytes.indexOf('\n');
    return firstLine < 0 ? QByteArray() : bytes.mid(firstLine + 1);
}

QStringList JournalFile::lastBlock() const
{
    const QByteArray all = tail();
    const qsizetype last = all.lastIndexOf("\n" + heading);
    const qsizetype at = last >= 0 ? last + 1 : all.startsWith(heading) ? 0 : -1;
    if (at < 0)
        return {};
    const qsizetype headingEnd = all.indexOf('\n', at);
    const QByteArray mark = markOf(all.mid(at, headingEnd < 0 ? -1 : headingEnd - at));
    QList<QByteArray> lines;
    if (mark.isEmpty()) {
        lines = all.mid(at).split('\n');
        lines.removeFirst();
    } else {
        // Every part of the block, in the file's order.
        bool inBlock = false;
        for (const QByteArray &line : all.split('\n')) {
            if (line.startsWith(heading))
                inBlock = markOf(line) == mark;
            else if (inBlock)
                lines << line;
        }
    }
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QStringList texts;
    texts.reserve(lines.size());
    for (const QByteArray &line : std::as_const(lines))
        texts << QString::fromUtf8(line);
    return texts;
}

QString JournalFile::lastLineStartingWith(const QString &prefix) const
{
    const QByteArray all = tail();
    const QByteArray wanted = prefix.toUtf8();
    qsizetype start = all.lastIndexOf('\n' + wanted);
    if (start >= 0)
        ++start;
    else if (all.startsWith(wanted))
        start = 0;
    else
        return {};
    const qsizetype end = all.indexOf('\n', start);
    return QString::fromUtf8(all.mid(start, end < 0 ? -1 : end - start));
}

QStringList JournalFile::linesAfterLast(const QString &prefix) const
{
    const QByteArray all = tail();
    const QByteArray wanted = prefix.toUtf8();
    qsizetype start = all.lastIndexOf('\n' + wanted);
    if (start < 0 && !all.startsWith(wanted))
        return {};
    const qsizetype end = all.indexOf('\n', start + 1);
    if (end < 0)
        return {};
    return QString::fromUtf8(all.mid(end + 1)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
