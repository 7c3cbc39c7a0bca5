/*
 * Reads and writes the remembered company and user name as a small JSON object, and also accepts
 * the table layout of the earlier program's file. loadCurrent prefers the file in the program's
 * data folder and falls back to the earlier location only while that file does not exist. load
 * checks the shape and cuts each field to maxLength. save writes the same two fields through an
 * atomic file write.
 */
#include "core/login/RememberedLogin.h"

#include "core/common/AtomicFile.h"
#include "core/common/DataFolder.h"
#include "core/common/AppError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QString RememberedLogin::filePath()
{
    return QDir(homeDataFolder()).filePath(QStringLiteral("TreskVelun.json"));
}

QString RememberedLogin::earlierFilePath()
{
    // cleanPath folds the "..", so the file lands in the parent of the home data folder.
    return QDir::cleanPath(QDir(homeDataFolder()).filePath(QStringLiteral("../TreskVelun.json")));
}

RememberedLogin RememberedLogin::loadCurrent()
{
    // Only existence decides. An unreadable or malformed current file raises an error rather than
    // falling back to the earlier one.
    return load(QFileInfo::exists(filePath()) ? filePath() : earlierFilePath());
}

// The earlier program kept the two fields as a saved in-memory table:
// {"FDBS": {"Manager": {"TableList": [{"RowList": [{"Original": {...},
// "Current": {...}}]}]}}}, a row's present values under "Current" once it
// was edited, else under "Original". Its first row that is not deleted is
// read; a table without one reads as no remembered login.
static QJsonObject tableRow(const QJsonObject &file)
{
    const QJsonObject fdbs = file.value(QStringLiteral("FDBS")).toObject();
    // Two nestings are accepted: TableList under Manager, or TableList directly under FDBS.
    QJsonValue tables = fdbs.value(QStringLiteral("Manager")).toObject().value(QStringLiteral("TableList"));
    if (!tables.isArray())
        tables = fdbs.value(QStringLiteral("TableList"));
    // Only the first table is read. A missing table or row list gives an empty array, and so leads
    // to the empty result below.
    const QJsonArray rows = tables.toArray().at(0).toObject().value(QStringLiteral("RowList")).toArray();
    for (const QJsonValue &row : rows) {
        const QJsonObject r = row.toObject();
        if (r.value(QStringLiteral("RowState")).toString() == QLatin1String("Deleted"))
            continue;
        const QJsonValue current = r.value(QStringLiteral("Current"));
        const QJsonObject values = (current.isObject() ? current : r.value(QStringLiteral("Original"))).toObject();
        return QJsonObject{{QStringLiteral("company"), values.value(QStringLiteral("company")).toString()},
                           {QStringLiteral("username"), values.value(QStringLiteral("username")).toString()}};
    }
    // Both keys are present but empty, so load's check for at least one key passes and the login
    // reads as not remembered.
    return QJsonObject{{QStringLiteral("company"), QString()}, {QStringLiteral("username"), QString()}};
}

RememberedLogin RememberedLogin::load(const QString &path)
{
    RememberedLogin entries;
    if (!QFileInfo::exists(path))
        return entries;
    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Fisierul %1 nu se poate deschide: %2").arg(shown, file.errorString()));
    // At most 64 KiB is read. A longer file is cut off and then fails to parse.
    const QByteArray bytes = file.read(64 * 1024);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        throw AppError(QStringLiteral("Fisierul %1 nu este o autentificare memorata: nu contine un obiect JSON.").arg(shown));
    // A top-level FDBS key marks the earlier program's layout. Any other object is read as the
    // flat form that save writes.
    const QJsonObject o = doc.object().contains(QStringLiteral("FDBS")) ? tableRow(doc.object()) : doc.object();
    if (!o.contains(QStringLiteral("company")) && !o.contains(QStringLiteral("username")))
        throw AppError(QStringLiteral("Fisierul %1 nu este o autentificare memorata: nu are nici company, nici username.").arg(shown));
    const QJsonValue company = o.value(QStringLiteral("company"));
    const QJsonValue username = o.value(QStringLiteral("username"));
    // A key may be missing, but it may not hold another type: null or a number is refused.
    if ((!company.isUndefined() && !company.isString()) || (!username.isUndefined() && !username.isString()))
        throw AppError(QStringLiteral("Fisierul %1 nu este o autentificare memorata: company si username trebuie sa fie texte.").arg(shown));
    // Keeps at most 200 characters, so a 250-character company name loses its last 50.
    entries.company = company.toString().left(maxLength);
    entries.username = username.toString().left(maxLength);
    return entries;
}

void RememberedLogin::save(const QString &path) const
{
    QJsonObject o;
    // The same limit applies on writing, so a saved file always loads back unchanged.
    o.insert(QStringLiteral("company"), company.left(maxLength));
    o.insert(QStringLiteral("username"), username.left(maxLength));
    writeFileAtomically(path, QJsonDocument(o).toJson(QJsonDocument::Indented));
}
