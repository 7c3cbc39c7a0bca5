#include "core/invoices/JournalFile.h"

#include "core/common/AppError.h"
#include "core/common/AtomicFile.h"
#include "core/common/DataFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QUrl>

static const QByteArray heading = "### ";

JournalFile::JournalFile(QString path, qint64 maxBytes) : m_path(std::move(path)), m_maxBytes(maxBytes) {}

QString JournalFile::pathFor(const QString &companyName)
{
    // Percent-encoded: no separator, no character Windows refuses, and two
    // companies never share a file; the prefix keeps Windows' device names
    // (CON, NUL, …) out.
    const QString name = QString::fromLatin1(QUrl::toPercentEncoding(companyName, " "));
    return QDir(homeDataFolder()).filePath(QStringLiteral("jurnal/firma_") + name + QStringLiteral(".log"));
}

bool JournalFile::beginBlock(const QString &title)
{
    return write(QString::fromLatin1(heading) + QDateTime::currentDateTime().toString(Qt::ISODate) + QLatin1Char(' ') + title);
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

bool JournalFile::write(const QString &line)
{
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath())) {
        m_error = QStringLiteral("Cannot create folder %1").arg(QDir::toNativeSeparators(QFileInfo(m_path).absolutePath()));
        return false;
    }
    QFile file(m_path);
    if (!file.open(QIODevice::Append | QIODevice::Unbuffered)) {
        m_error = file.errorString();
        return false;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    if (file.write(bytes) != bytes.size()) {
        m_error = file.errorString();
        return false;
    }
    const qint64 size = file.size();
    file.close();
    if (size > m_maxBytes)
        trim();
    return true;
}

// Keeps the newest blocks within half the limit, so that trimming is rare;
// the last block is kept whole even when it alone is larger.
void JournalFile::trim()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray all = file.readAll();
    file.close();
    qsizetype cut = all.lastIndexOf("\n" + heading);
    for (qsizetype earlier = cut; earlier > 0 && all.size() - earlier <= m_maxBytes / 2;
         earlier = all.lastIndexOf("\n" + heading, earlier - 1))
        cut = earlier;
    if (cut <= 0)
        return;
    try {
        writeFileAtomically(m_path, all.mid(cut + 1));
    } catch (const AppError &e) {
        m_error = e.message();
    }
}

QStringList JournalFile::lastBlock() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    const qsizetype last = all.lastIndexOf("\n" + heading);
    const qsizetype at = last >= 0 ? last + 1 : all.startsWith(heading) ? 0 : -1;
    if (at < 0)
        return {};
    QStringList lines = QString::fromUtf8(all.mid(at)).split(QLatin1Char('\n'));
    lines.removeFirst();
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString JournalFile::lastLineStartingWith(const QString &prefix) const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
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
