// libFuzzer target over the handling of BaseLinker's replies and of the
// parameters built from stored values.
//
// Input: byte 0 picks the HTTP status, byte 1 splits the rest into a stored
// order_id (before the split) and the reply body (after it).
#include "core/baselinker/ApiReply.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

static const int statuses[] = {200, 200, 200, 200, 0, 201, 204, 301, 400, 404, 429, 500, 502, 503};

static void check(bool condition)
{
    if (!condition)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int status = statuses[data[0] % (sizeof statuses / sizeof *statuses)];
    const size_t split = std::min<size_t>(data[1], size - 2);
    const QString storedOrderId = QString::fromUtf8(reinterpret_cast<const char *>(data + 2), qsizetype(split));

    HttpResult result;
    result.status = status;
    result.statusLine = QStringLiteral("HTTP/1.1 %1 X").arg(status);
    result.body = QByteArray(reinterpret_cast<const char *>(data + 2 + split), qsizetype(size - 2 - split));
    if (status == 0)
        result.transportError = QStringLiteral("Connection refused");

    try {
        const QJsonObject reply = checkReply(QStringLiteral("getInvoices"), result);
        check(status == 200);
        try {
            requireSuccess(QStringLiteral("getInvoices"), reply, result);
            check(reply.value(QStringLiteral("status")).toString() == QLatin1String("SUCCESS"));
            for (const QJsonValue &invoice : reply.value(QStringLiteral("invoices")).toArray())
                (void)jsonId(invoice.toObject().value(QStringLiteral("invoice_id")));
            // Orders served from a page are its elements as received: when
            // as many as the parsed array holds, each is that element.
            const QJsonArray orders = reply.value(QStringLiteral("orders")).toArray();
            const QList<QByteArray> raw = rawArrayElements(result.body, QStringLiteral("orders"));
            if (raw.size() == orders.size()) {
                for (qsizetype k = 0; k < raw.size(); ++k)
                    check(QJsonDocument::fromJson('[' + raw[k] + ']').array().first() == orders[k]);
            }
        } catch (const BaseLinkerError &e) {
            check(e.message().startsWith(QStringLiteral("(getInvoices) EROARE! Content = ")));
        }
    } catch (const BaseLinkerError &) {
        check(false);
    } catch (const AppError &e) {
        check(!e.message().isEmpty());
    }

    // A stored order_id either becomes a JSON object asking for exactly that
    // order, or is refused before anything is sent.
    try {
        const QString parameters = getOrderParameters(storedOrderId);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(parameters.toUtf8(), &error);
        check(error.error == QJsonParseError::NoError && doc.isObject());
        check(doc.object().size() == 2);
        check(doc.object().value(QStringLiteral("include_custom_extra_fields")).toBool());
        check(doc.object().value(QStringLiteral("order_id")).isDouble());
        for (const QChar c : storedOrderId)
            check(c.isDigit() && c.unicode() < 128);
    } catch (const AppError &e) {
        check(e.message().startsWith(QStringLiteral("(getOrder) order_id nu este un numar: \"")));
    }
    return 0;
}
