#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <utility>

// A statement's values, each bound to its ":name" in the statement's text:
// {{u":id_doc"_s, id}, {u":pjson"_s, reply}}.
using SqlParams = QList<std::pair<QString, QVariant>>;

// Ids as one value for a statement, which takes it as cast(:name as bigint[]).
inline QString bigintArray(const QList<qint64> &ids)
{
    QStringList numbers;
    numbers.reserve(ids.size());
    for (const qint64 id : ids)
        numbers << QString::number(id);
    return QLatin1Char('{') + numbers.join(QLatin1Char(',')) + QLatin1Char('}');
}
