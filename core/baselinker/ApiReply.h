#pragma once

#include "core/baselinker/BaseLinkerError.h"
#include "core/baselinker/HttpResult.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

// The reply's body as text: UTF-8 unless declared otherwise.
QString replyText(const HttpResult &result);
// The reply's body as an error message quotes it: at most quotedChars
// characters, then how many bytes were left out. A reply of megabytes would
// otherwise take minutes to show in a box or the journal.
constexpr int quotedChars = 4096;
QString quotedReply(const HttpResult &result);
// Checks status, JSON and object shape of a reply; raises BaseLinkerTransportError
// when no HTTP answer came, else the texts the
// operator knows ("(op) EROARE! StatusCode = …", "(op) Eroare la parsare Json",
// "Invalid class typecast") and returns the reply object.
QJsonObject checkReply(const QString &op, const HttpResult &result);
// Raises "(op) EROARE! Content = " + body unless the reply's status is "SUCCESS".
void requireSuccess(const QString &op, const QJsonObject &reply, const HttpResult &result);
// A value sent to BaseLinker inside the request's JSON: decimal digits only,
// returned as a JSON number (without leading zeros).
QString requireDigits(const QString &op, const QString &name, const QString &value);
// The parameters of getOrders for one order, from a stored order_id: raises
// "(getOrder) order_id nu este un numar: …" unless it is decimal digits.
QString getOrderParameters(const QString &orderId);
// The elements of a top-level array member of a JSON object, each as the
// exact text it has in the reply (a well-formed reply, as checkReply passed
// it); empty when there is no such array.
QList<QByteArray> rawArrayElements(const QByteArray &json, const QString &key);
// An id that BaseLinker sends either as a number or as a text; -1 when it is
// neither, negative, fractional or beyond 2^53 (where JSON numbers stop
// being exact), as a number or as a text alike.
qint64 jsonId(const QJsonValue &value);
