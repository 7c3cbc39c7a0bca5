#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <utility>

// A statement's values, each bound to its ":name" in the statement's text:
// {{u":id_doc"_s, id}, {u":pjson"_s, reply}}.
using SqlParams = QList<std::pair<QString, QVariant>>;
