/*
 * Turns BaseLinker HTTP replies into checked JSON objects or errors, and prepares values sent
 * inside requests. checkReply() tests transport, status and shape. requireSuccess() then raises a
 * BaseLinkerError that carries any blocked-until time, and quotedReply() caps how much of a body
 * an error shows. rawArrayElements() walks the raw text with RawJson, and jsonId() reads ids sent
 * as numbers or texts.
 */
#include "core/baselinker/ApiReply.h"

#include "core/baselinker/BaseLinkerTransportError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

#include <cmath>

// Only these two codes count as a blocked token, the one error that callServed may wait out and
// send again.
bool BaseLinkerError::tokenBlocked() const
{
    return m_errorCode == QLatin1String("ERROR_BLOCKED_TOKEN")
        || m_errorCode == QLatin1String("ERROR_USER_ACCOUNT_BLOCKED");
}

QString replyText(const HttpResult &result)
{
    return QString::fromUtf8(result.body);
}

QString quotedReply(const HttpResult &result)
{
    if (result.body.size() <= quotedChars)
        return replyText(result);
    // Decoding only what may be quoted: a reply of many megabytes is not
    // turned into text for the sake of its first few kilobytes.
    const QByteArray start = result.body.left(qsizetype(quotedChars) * 4);
    // A character takes at most four UTF-8 bytes, so when the body is this long the slice decodes
    // to at least quotedChars UTF-16 units; 4096 characters come from at most 16384 bytes.
    QString head = QString::fromUtf8(start);
    // The whole body fell within the slice and still fits, as 5000 bytes of two-byte characters
    // giving 2500: it is shown whole.
    if (start.size() == result.body.size() && head.size() <= quotedChars)
        return head;
    head.truncate(quotedChars);
    // A cut between the two halves of a surrogate pair would leave a lone half; dropping it keeps
    // the head valid text.
    if (head.back().isHighSurrogate())
        head.chop(1);
    // The bytes left out are counted against the kept head re-encoded, and qMax keeps the note
    // from ever saying 0.
    const qint64 left = qMax<qint64>(1, result.body.size() - head.toUtf8().size());
    return head + QStringLiteral(" ... (inca %1 octeti din raspuns nu sunt aratati)").arg(left);
}

// A body that is one JSON string, number, true, false or null: well-formed
// JSON, though QJsonDocument takes only objects and arrays at the top.
static bool isJsonScalar(const QByteArray &body)
{
    QJsonParseError error;
    // Brackets make any single value an array element: a body of 42 parses as [42], while 1,2
    // gives two elements.
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + body + ']', &error);
    if (error.error != QJsonParseError::NoError || wrapped.array().size() != 1)
        return false;
    const QJsonValue value = wrapped.array().first();
    return !value.isObject() && !value.isArray();
}

QJsonObject checkReply(const QString &op, const HttpResult &result)
{
    if (result.status == 0)
        throw BaseLinkerTransportError(result.transportError);
    if (result.status >= 500)
        throw AppError(result.statusLine);
    if (result.status != 200)
        throw AppError(QStringLiteral("(") + op + QStringLiteral(") EROARE! StatusCode = ")
                        + QString::number(result.status) + QStringLiteral(", Content = ") + quotedReply(result));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(result.body, &error);
    if (error.error == QJsonParseError::NoError && doc.isObject())
        return doc.object();
    // Valid JSON of the wrong shape, an array or a bare scalar, gets a message of its own;
    // anything else is malformed.
    if ((error.error == QJsonParseError::NoError && doc.isArray()) || isJsonScalar(result.body))
        throw AppError(QStringLiteral("Invalid class typecast"));
    throw AppError(QStringLiteral("(") + op + QStringLiteral(") Eroare la parsare Json"));
}

void requireSuccess(const QString &op, const QJsonObject &reply, const HttpResult &result)
{
    const QJsonValue status = reply.value(QStringLiteral("status"));
    if (status.isString() && status.toString() == QLatin1String("SUCCESS"))
        return;
    // Reads the time after "until " in error_message; without it, blockedUntil() is an invalid
    // QDateTime.
    static const QRegularExpression until(QStringLiteral("until (\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2})"));
    const QString message = reply.value(QStringLiteral("error_message")).toString();
    const auto m = until.match(message);
    throw BaseLinkerError(QStringLiteral("(") + op + QStringLiteral(") EROARE! Content = ") + quotedReply(result),
                          reply.value(QStringLiteral("error_code")).toString(),
                          m.hasMatch() ? QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QDateTime(),
                          replyText(result), message);
}

QString requireDigits(const QString &op, const QString &name, const QString &value)
{
    // At most 20 characters, each an ASCII digit; an empty value fails, and the quoted value is
    // cut to 100 characters.
    bool ok = !value.isEmpty() && value.size() <= 20;
    for (const QChar c : value)
        ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (!ok)
        throw AppError(QStringLiteral("(") + op + QStringLiteral(") ") + name
                        + QStringLiteral(" nu este un numar: \"") + value.left(100) + QStringLiteral("\""));
    // JSON has no numbers with leading zeros: "007" goes out as 7.
    qsizetype zeros = 0;
    // Stops one short of the end, so a value of all zeros keeps one: 000 gives 0, and 007 gives 7.
    while (zeros < value.size() - 1 && value[zeros] == QLatin1Char('0'))
        ++zeros;
    return value.mid(zeros);
}

QString getOrderParameters(const QString &orderId)
{
    return QStringLiteral("{\"order_id\": ") + requireDigits(QStringLiteral("getOrder"), QStringLiteral("order_id"), orderId)
        + QStringLiteral(", \"include_custom_extra_fields\": true}");
}

namespace {
// Walks well-formed JSON text without building values.
struct RawJson
{
    const QByteArray &text;
    qsizetype pos = 0;

    void skipSpace()
    {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
            ++pos;
    }
    // From an opening quote to after its closing one.
    void skipString()
    {
        for (++pos; pos < text.size(); ++pos) {
            // A backslash skips the character after it, so an escaped quote does not end the
            // string; an unclosed string leaves pos at the end.
            if (text[pos] == '\\')
                ++pos;
            else if (text[pos] == '"') {
                ++pos;
                return;
            }
        }
    }
    void skipValue()
    {
        skipSpace();
        if (pos >= text.size())
            return;
        const char c = text[pos];
        if (c == '"') {
            skipString();
            return;
        }
        if (c == '{' || c == '[') {
            // Counts brackets of both kinds together and skips strings, so brackets inside them do
            // not count: in [{"a":"]"}] the walk ends after the last bracket.
            int depth = 0;
            while (pos < text.size()) {
                const char d = text[pos];
                if (d == '"') {
                    skipString();
                    continue;
                }
                if (d == '{' || d == '[')
                    ++depth;
                else if ((d == '}' || d == ']') && --depth == 0) {
                    ++pos;
                    return;
                }
                ++pos;
            }
            return;
        }
        while (pos < text.size() && text[pos] != ',' && text[pos] != '}' && text[pos] != ']')
            ++pos;
    }
};
} // namespace

QList<QByteArray> rawArrayElements(const QByteArray &json, const QString &key)
{
    RawJson r{json};
    QList<QByteArray> found;
    r.skipSpace();
    if (r.pos >= json.size() || json[r.pos] != '{')
        return {};
    ++r.pos;
    for (;;) {
        r.skipSpace();
        if (r.pos >= json.size() || json[r.pos] != '"')
            return found;
        const qsizetype keyStart = r.pos;
        r.skipString();
        // A key written with escapes is compared by its value.
        const QString name = QJsonDocument::fromJson('[' + json.mid(keyStart, r.pos - keyStart) + ']').array().first().toString();
        r.skipSpace();
        if (r.pos >= json.size() || json[r.pos] != ':')
            return found;
        ++r.pos;
        r.skipSpace();
        if (name == key) {
            // A key given twice counts by its last value, as QJsonDocument takes it.
            found.clear();
            if (r.pos < json.size() && json[r.pos] == '[') {
                ++r.pos;
                for (;;) {
                    r.skipSpace();
                    if (r.pos >= json.size() || json[r.pos] == ']') {
                        ++r.pos;
                        break;
                    }
                    const qsizetype start = r.pos;
                    r.skipValue();
                    // Each element is kept as written, minus surrounding spaces: for {"k":[
                    // {"id":1} , 2 ]} and key k, the elements are {"id":1} and 2.
                    found.append(json.mid(start, r.pos - start).trimmed());
                    r.skipSpace();
                    if (r.pos < json.size() && json[r.pos] == ',')
                        ++r.pos;
                }
            } else {
                r.skipValue();
            }
        } else {
            r.skipValue();
        }
        r.skipSpace();
        if (r.pos >= json.size() || json[r.pos] != ',')
            return found;
        ++r.pos;
    }
}

qint64 jsonId(const QJsonValue &value)
{
    // Whole numbers from 0 to 2^53, where a JSON number is still exact.
    constexpr double largest = 9007199254740992.0;
    if (value.isDouble()) {
        const double d = value.toDouble();
        return d >= 0 && d <= largest && d == std::floor(d) ? qint64(d) : -1;
    }
    if (value.isString()) {
        bool ok = false;
        // A text must parse whole as an integer, so 12a gives -1, and the same range holds as for
        // numbers.
        const qint64 id = value.toString().toLongLong(&ok);
        return ok && id >= 0 && id <= qint64(largest) ? id : -1;
    }
    return -1;
}
