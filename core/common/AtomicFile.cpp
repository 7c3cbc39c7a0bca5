#include "core/common/AtomicFile.h"

#include "core/common/AppError.h"
#include "core/common/OwnerOnlyAccess.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

void writeFileAtomically(const QString &path, const QByteArray &content)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        throw AppError(QStringLiteral("Dosarul %1 nu se poate crea.").arg(QDir::toNativeSeparators(info.absolutePath())));
    QSaveFile file(path);
    // Unbuffered, so that write() reports what reached the file: a buffered
    // write that a full disk or a size limit cuts short is only noticed at
    // commit(), which in Qt 6.4 then still renames the cut file into place.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw AppError(QStringLiteral("Fisierul %1 nu se poate crea: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (const qint64 written = file.write(content); written != content.size()) {
        // A write cut short sets no error of the system's: a full disk (or a
        // size limit) is named for what it most likely is.
        const QString why = written > 0 || file.error() == QFileDevice::NoError
            ? QStringLiteral("s-au scris doar %1 din %2 octeti: discul este plin sau fisierul a atins marimea maxima permisa; "
                             "nu s-a pastrat nimic din el.").arg(QString::number(qMax<qint64>(written, 0)), QString::number(content.size()))
            : file.errorString();
        file.cancelWriting();
        throw AppError(QStringLiteral("Fisierul %1 nu se poate scrie: %2").arg(QDir::toNativeSeparators(path), why));
    }
    if (!file.commit())
        throw AppError(QStringLiteral("Fisierul %1 nu se poate scrie: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    // Windows keeps the access list apart from the mode bits set above: the
    // renamed file has the folder's, which is made the owner's alone here.
    restrictToOwner(path);
}
