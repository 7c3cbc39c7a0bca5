#include "core/baselinker/BaseLinkerClient.h"

#include "core/baselinker/RequestLimiter.h"
#include "core/common/WorkProbe.h"
#include "core/common/RunStopped.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QScopeGuard>
#include <QTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QUrl>

#include <vector>

BaseLinkerClient::BaseLinkerClient(BaseLinkerEndpoint endpoint, BaseLinkerOptions options, QObject *parent)
    : QObject(parent),
      m_endpoint(std::move(endpoint)),
      m_options(std::move(options)),
      m_limiter(m_options.limiter)
{
    // A redirect is answered as any status other than 200: following it would
    // hand the token (and the request) to whatever host it names.
    m_nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

// The token travels in a header: only over TLS, except to this machine
// itself (a stand-in, a local tunnel).
void BaseLinkerClient::requireSafeUrl() const
{
    const QUrl url(m_endpoint.url);
    const QString host = url.host();
    const bool loopback = host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && loopback)))
        return;
    throw AppError(QStringLiteral("Adresa base_url din config_baselinker trebuie sa inceapa cu https:// "
                                  "(tokenul nu se trimite necriptat): ")
                   + url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery).left(200));
}

QSslConfiguration &BaseLinkerClient::sslConfiguration()
{
    if (!m_ssl) {
        m_ssl = QSslConfiguration::defaultConfiguration();
        auto certificates = m_ssl->caCertificates();
        for (const QString &pemFile : std::as_const(m_options.trustedPemFiles))
            certificates += QSslCertificate::fromPath(pemFile, QSsl::Pem);
        m_ssl->setCaCertificates(certificates);
    }
    return *m_ssl;
}

// The reply's status line as the server sent it: version, code and reason
// phrase, without a trailing space when the phrase is empty (HTTP/2 has none).
// QtNetwork tells HTTP/2 apart but not HTTP/1.0 from HTTP/1.1.
static QString statusLine(QNetworkReply *reply, int status)
{
    const bool http2 = reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
    const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    QString line = (http2 ? QStringLiteral("HTTP/2.0 ") : QStringLiteral("HTTP/1.1 ")) + QString::number(status);
    if (!reason.isEmpty())
        line += QLatin1Char(' ') + reason;
    return line;
}

HttpResult BaseLinkerClient::post(const QString &method, const QString &parameters)
{
    for (const QChar c : m_endpoint.token) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            throw AppError(QStringLiteral("Tokenul din config_baselinker contine caractere nepermise."));
    }
    requireSafeUrl();
    if (!m_limiter)
        throw AppError(QStringLiteral("Apelul BaseLinker nu are limita de cereri a instalarii; nu a fost trimis."));
    const auto waited = qScopeGuard([this] {
        if (m_options.onWait)
            m_options.onWait(CallWait{});
    });
    if (m_options.onWait) {
        if (const qint64 turnMs = m_limiter->timeFor(1); turnMs > 0)
            m_options.onWait(CallWait{CallWait::Limit, 0, QDateTime::currentMSecsSinceEpoch() + turnMs});
    }
    // Holds its slot at the limit until this call has come back, whichever
    // way it ends.
    const StopToken stop = m_options.stop;
    // Stopped: no call goes out, even where the limit has room for it.
    if (stop.isStopped())
        throw RunStopped();
    RequestLimiter::Permit permit = m_limiter->acquire(stop);
    if (!permit)
        throw RunStopped();
    if (m_options.onWait)
        m_options.onWait(CallWait{CallWait::Reply, QDateTime::currentMSecsSinceEpoch(), 0});

    QNetworkRequest request{QUrl(m_endpoint.url)};
    request.setTransferTimeout(m_options.timeoutMs);
    request.setSslConfiguration(sslConfiguration());
    request.setRawHeader("X-BLToken", m_endpoint.token.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // The parameters' JSON is form-encoded: a text in it (an ERP document's
    // number written to an order) may hold '&', '+' or '%'.
    const QByteArray body = "method=" + method.toUtf8() + "&parameters=" + QUrl::toPercentEncoding(parameters, "{}[]\":,._-");

    std::optional<WorkProbe::Timer> timer(std::in_place, m_options.probe);
    QNetworkReply *reply = m_nam.post(request, body);
    // Qt sends the call again by itself when the connection closes before
    // any answer (the shop may have had the first): each send after the
    // first counts at the limit as the shop counts it, until the call ends.
    int sends = 0;
    std::vector<RequestLimiter::Permit> resent;
    connect(reply, &QNetworkReply::requestSent, reply, [this, &sends, &resent] {
        if (++sends > 1)
            resent.push_back(m_limiter->countSent());
    });
    bool tooLarge = false;
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, &tooLarge](qint64 received, qint64) {
        if (received > maxReplyBytes && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    });
    // The transfer time-out only fires when no byte comes for its length; a
    // reply that trickles in is cut at the call's deadline.
    bool pastDeadline = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, reply, [reply, &pastDeadline] {
        pastDeadline = true;
        reply->abort();
    });
    deadline.start(m_options.deadlineMs);
    // A stop reaches the call in flight too. A reply that comes within the
    // grace is taken as any other (the run then ends before the next call);
    // one that does not is let go, nothing of it stored, and the caller
    // hears RunStopped: within a second of the stop, however slowly the
    // server answers.
    bool stopped = false;
    QTimer grace;
    grace.setSingleShot(true);
    connect(&grace, &QTimer::timeout, reply, [reply, &stopped] {
        if (!reply->isFinished()) {
            stopped = true;
            reply->abort();
        }
    });
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    {
        // The stop, asked on any thread, starts the grace on this one.
        const StopToken::WakeUp wake = stop.onStop([&grace] {
            QMetaObject::invokeMethod(&grace, [&grace] { grace.start(stopGraceMs); }, Qt::QueuedConnection);
        });
        if (!reply->isFinished())
            loop.exec();   // the reply, the deadline and the stop's grace come here
    }
    deadline.stop();
    grace.stop();
    timer.reset();
    permit.finished();
    resent.clear();
    if (stopped) {
        reply->deleteLater();
        throw RunStopped();
    }

    HttpResult result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (tooLarge) {
        result.transportError = QStringLiteral("Raspunsul BaseLinker depaseste %1 MB; nu a fost preluat.")
                                    .arg(maxReplyBytes / (1024 * 1024));
    } else if (pastDeadline) {
        result.transportError = QStringLiteral("BaseLinker nu a terminat raspunsul in %1 secunde (%2).")
                                    .arg(QString::number(m_options.deadlineMs / 1000.0), QUrl(m_endpoint.url).toDisplayString(QUrl::RemoveUserInfo));
    } else if (reply->error() == QNetworkReply::OperationCanceledError) {
        // Only the transfer time-out cancels a call: no byte came in time.
        result.transportError = QStringLiteral("BaseLinker nu a raspuns in %1 secunde (%2).")
                                    .arg(QString::number(m_options.timeoutMs / 1000.0), QUrl(m_endpoint.url).toDisplayString(QUrl::RemoveUserInfo));
    } else if (reply->error() == QNetworkReply::UnknownContentError) {
        result.transportError = QStringLiteral("Raspunsul BaseLinker nu a putut fi citit: ") + reply->errorString();
    } else if (status.isValid() && !(reply->error() > QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied)) {
        // An HTTP answer; network-level failures (a body cut short, say) fall through.
        result.status = status.toInt();
        result.statusLine = statusLine(reply, result.status);
        result.body = reply->readAll();
        // Fewer bytes than the length the reply announced: a connection
        // closed early, or chunks that end before it (two framings that
        // disagree). Either way what came is not known to be the reply.
        // (A compressed body's length is the compressed one: the
        // decompression tells a cut of its own.)
        bool promised = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&promised);
        const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        if (promised && (encoding.isEmpty() || encoding == "identity") && result.body.size() < length) {
            result.transportError = QStringLiteral("Raspunsul BaseLinker are %1 din cei %2 octeti anuntati: nu a fost preluat.")
                                        .arg(QString::number(result.body.size()), QString::number(length));
            result.status = 0;
            result.statusLine.clear();
            result.body.clear();
        }
    } else {
        result.transportError = reply->errorString();
    }
    reply->deleteLater();
    return result;
}

QJsonObject BaseLinkerClient::call(const QString &op, const QString &method, const QString &parameters,
                                   HttpResult &result)
{
    result = post(method, parameters);
    return checkReply(op, result);
}

// Pages through a list call. BaseLinker returns at most pageSize records a
// reply, so each next page asks from the largest id received plus one, with
// the starting time unchanged, until a reply brings fewer than pageSize.
// Every reply goes to the page handler unchanged, an ERROR reply included;
// an ERROR reply then ends the operation with its text.
void BaseLinkerClient::paged(const QString &op, const QString &method, const QString &firstParams,
                             const QString &arrayName, const QString &idName,
                             const std::function<QString(qint64)> &nextParams, const PageHandler &page)
{
    QString parameters = firstParams;
    qint64 lastIdFrom = -1;
    for (;;) {
        HttpResult result;
        const QJsonObject reply = callServed(op, method, parameters, result,
                                             [&page](const HttpResult &each) { page(replyText(each)); });

        const QJsonArray records = reply.value(arrayName).toArray();
        if (records.size() < pageSize)
            return;
        qint64 maxId = -1;
        for (const QJsonValue &record : records)
            maxId = qMax(maxId, jsonId(record.toObject().value(idName)));
        if (maxId < 0 || maxId + 1 <= lastIdFrom)
            throw AppError(QStringLiteral("(") + op + QStringLiteral(") Raspunsul BaseLinker nu avanseaza: ")
                           + idName + QStringLiteral(" lipsa sau repetat."));
        lastIdFrom = maxId + 1;
        parameters = nextParams(lastIdFrom);
    }
}

void BaseLinkerClient::getInvoices(const QString &dateFrom, const PageHandler &page)
{
    const QString op = QStringLiteral("getInvoices");
    const QString from = requireDigits(op, QStringLiteral("date_from"), dateFrom);
    paged(
        op, QStringLiteral("getInvoices"),
        QStringLiteral("{\"date_from\": ") + from + QStringLiteral(",\"get_external_invoices\": false}"),
        QStringLiteral("invoices"), QStringLiteral("invoice_id"),
        [&](qint64 idFrom) {
            return QStringLiteral("{\"date_from\": ") + from + QStringLiteral(",\"id_from\": ")
                + QString::number(idFrom) + QStringLiteral(",\"get_external_invoices\": false}");
        },
        page);
}

// One call until BaseLinker serves it: the reply object of a SUCCESS.
// eachReply sees every reply that passed the checks, an ERROR reply
// included, before its status is looked at. A blocked token is waited out
// as onBlocked decides and the call sent once more; a second block, or any
// other ERROR, is raised.
QJsonObject BaseLinkerClient::callServed(const QString &op, const QString &method, const QString &parameters,
                                         HttpResult &result, const std::function<void(const HttpResult &)> &eachReply)
{
    for (bool retried = false;; retried = true) {
        const QJsonObject reply = call(op, method, parameters, result);
        if (eachReply)
            eachReply(result);
        try {
            requireSuccess(op, reply, result);
            return reply;
        } catch (const BaseLinkerError &e) {
            if (retried || !e.tokenBlocked() || !m_options.onBlocked || !m_options.onBlocked(e.blockedUntil()))
                throw;
        }
    }
}

QString BaseLinkerClient::getOrdersPage(qint64 dateConfirmedFrom)
{
    const QString op = QStringLiteral("getOrders");
    const QString parameters = QStringLiteral("{\"date_confirmed_from\": ") + QString::number(dateConfirmedFrom)
        + QStringLiteral(",\"get_unconfirmed_orders\": false,\"include_custom_extra_fields\": true}");
    HttpResult result;
    const QJsonObject reply = callServed(op, QStringLiteral("getOrders"), parameters, result);
    if (!reply.value(QStringLiteral("orders")).isArray())
        throw AppError(QStringLiteral("(getOrders) Raspunsul BaseLinker nu are lista orders. Content = ") + quotedReply(result));
    return replyText(result);
}

QString BaseLinkerClient::getOrder(const QString &orderId)
{
    const QString op = QStringLiteral("getOrder");
    const QString parameters = getOrderParameters(orderId);
    HttpResult result;
    const QJsonObject reply = callServed(op, QStringLiteral("getOrders"), parameters, result);
    // Kept only when it is the order asked for: an empty reply, or another
    // order's, would pass for this invoice's order.
    const qint64 wanted = requireDigits(op, QStringLiteral("order_id"), orderId).toLongLong();
    const QJsonArray orders = reply.value(QStringLiteral("orders")).toArray();
    const bool found = std::any_of(orders.begin(), orders.end(), [wanted](const QJsonValue &o) {
        return jsonId(o.toObject().value(QStringLiteral("order_id"))) == wanted;
    });
    if (!reply.value(QStringLiteral("orders")).isArray() || !found)
        throw AppError(QStringLiteral("(getOrder) Raspunsul BaseLinker nu contine comanda %1. Content = ").arg(wanted)
                       + quotedReply(result));
    return replyText(result);
}

// A call whose parameters are built as JSON (never spliced as text), served
// as the others are.
QJsonObject BaseLinkerClient::served(const QString &method, const QJsonObject &parameters, QString *answer)
{
    HttpResult result;
    const QJsonObject reply =
        callServed(method, method, QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact)), result);
    if (answer)
        *answer = replyText(result).left(quotedChars);
    return reply;
}

// Each element's id and name, from a list or an object keyed by id (both
// are met), the id a number or a text. A reply without the list says
// nothing of what the shop has: an error, not an empty list.
static QMap<qint64, QString> namedIds(const QString &method, const QJsonObject &reply, const QString &listName, const QString &idName)
{
    const QJsonValue list = reply.value(listName);
    if (!list.isArray() && !list.isObject())
        throw AppError(QStringLiteral("BaseLinker a raspuns la %1 fara lista \"%2\": nu se stie ce are magazinul.").arg(method, listName));
    QMap<qint64, QString> named;
    const auto take = [&](const QJsonValue &element, const QString &key) {
        const QJsonObject o = element.toObject();
        qint64 id = jsonId(o.value(idName));
        if (id < 0)
            id = jsonId(QJsonValue(key));
        if (id >= 0)
            named.insert(id, o.value(QStringLiteral("name")).toString());
    };
    if (list.isArray()) {
        for (const QJsonValue &e : list.toArray())
            take(e, QString());
    } else {
        const QJsonObject o = list.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            take(it.value(), it.key());
    }
    return named;
}

QMap<qint64, QString> BaseLinkerClient::getOrderStatusList()
{
    const QString method = QStringLiteral("getOrderStatusList");
    return namedIds(method, served(method, {}), QStringLiteral("statuses"), QStringLiteral("id"));
}

QMap<qint64, QString> BaseLinkerClient::getOrderExtraFields()
{
    const QString method = QStringLiteral("getOrderExtraFields");
    return namedIds(method, served(method, {}), QStringLiteral("extra_fields"), QStringLiteral("extra_field_id"));
}

std::optional<BaseLinkerClient::OrderNow> BaseLinkerClient::orderNow(qint64 orderId)
{
    const QJsonObject reply = served(QStringLiteral("getOrders"), {{QStringLiteral("order_id"), orderId},
                                                                  {QStringLiteral("get_unconfirmed_orders"), true},
                                                                  {QStringLiteral("include_custom_extra_fields"), true}});
    for (const QJsonValue &o : reply.value(QStringLiteral("orders")).toArray()) {
        const QJsonObject order = o.toObject();
        if (jsonId(order.value(QStringLiteral("order_id"))) != orderId)
            continue;
        OrderNow now;
        now.status = jsonId(order.value(QStringLiteral("order_status_id")));
        const QJsonObject fields = order.value(QStringLiteral("custom_extra_fields")).toObject();
        for (auto it = fields.begin(); it != fields.end(); ++it)
            if (it.value().isString())
                now.fields.insert(it.key().toLongLong(), it.value().toString());
        return now;
    }
    return std::nullopt;
}

QString BaseLinkerClient::setOrderStatus(qint64 orderId, qint64 statusId)
{
    QString answer;
    served(QStringLiteral("setOrderStatus"), {{QStringLiteral("order_id"), orderId}, {QStringLiteral("status_id"), statusId}},
           &answer);
    return answer;
}

QString BaseLinkerClient::setOrderStatuses(const QList<qint64> &orderIds, qint64 statusId)
{
    if (orderIds.size() > pageSize)
        throw AppError(QStringLiteral("(setOrderStatuses) Cel mult %1 comenzi intr-un apel.").arg(pageSize));
    QJsonArray ids;
    for (const qint64 id : orderIds)
        ids.append(id);
    QString answer;
    served(QStringLiteral("setOrderStatuses"), {{QStringLiteral("order_ids"), ids}, {QStringLiteral("status_id"), statusId}},
           &answer);
    return answer;
}

QString BaseLinkerClient::setOrderExtraField(qint64 orderId, qint64 fieldId, const QString &text)
{
    // order_id and the one field: nothing else of the order is sent, so
    // nothing else of it changes.
    QString answer;
    served(QStringLiteral("setOrderFields"),
           {{QStringLiteral("order_id"), orderId},
            {QStringLiteral("custom_extra_fields"), QJsonObject{{QString::number(fieldId), text}}}},
           &answer);
    return answer;
}
