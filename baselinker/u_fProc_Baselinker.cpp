/*
 * Fetches invoices and orders from BaseLinker and stores each raw reply through database logging
 * functions. getInvoices and getOrders pass a checked starting time to pagedLog, which repeats
 * call until a short page and hands every reply to logReply; getOrder makes one call and returns
 * the reply text to its caller. Every request goes through post, which holds the shared request
 * limiter around the network round trip and builds the TLS configuration on first use. The access
 * manager, TLS configuration, limiter and time-out are shared by all calls on one object.
 */
#include "u_fProc_Baselinker.h"

#include "RequestLimiter.h"
#include "data/CallStats.h"
#include "data/u_dmCon.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QUrl>

#include <optional>

// Starts null; nothing in this file assigns it.
TfProc_Baselinker *fProc_Baselinker = nullptr;

TfProc_Baselinker::TfProc_Baselinker(TdmCon *dm, QObject *parent)
    : QObject(parent),
      dsJsonDocDateMax(dm->conTresk, QStringLiteral("select max(json_doc_date) as json_doc_date_max\n"
                                                    "from log_baselinker_fact ;")),
      dsDataConfirmareMax(dm->conTresk, QStringLiteral("select max(data_confirmare_cmd_c) as data_confirmare_cmd_c_max\n"
                                                       "from log_baselinker ;")),
      m_dm(dm),
      m_limiter(&RequestLimiter::shared())
{
    setObjectName(QStringLiteral("fProc_Baselinker"));
    // Redirects are followed, but never from HTTPS down to plain HTTP.
    m_nam.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // An empty setting leaves only the system's certificates trusted.
    if (!dm->settings().caCertificates.isEmpty())
        trustCertificates(dm->settings().caCertificates);
}

void TfProc_Baselinker::trustCertificates(const QString &pemFile)
{
    m_trustedPemFiles << pemFile;
    // Dropping the cached configuration makes the next request rebuild it with the added file.
    m_ssl.reset();
}

QSslConfiguration &TfProc_Baselinker::sslConfiguration()
{
    if (!m_ssl) {
        m_ssl = QSslConfiguration::defaultConfiguration();
        auto certificates = m_ssl->caCertificates();
        // An unreadable or non-PEM file yields no certificates, so it silently adds nothing.
        for (const QString &pemFile : std::as_const(m_trustedPemFiles))
            certificates += QSslCertificate::fromPath(pemFile, QSsl::Pem);
        m_ssl->setCaCertificates(certificates);
    }
    return *m_ssl;
}

static QString statusLine(QNetworkReply *reply, int status)
{
    // HTTP/2 has no reason phrase, so under it the line ends with an empty phrase.
    const bool http2 = reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
    return (http2 ? QStringLiteral("HTTP/2.0 ") : QStringLiteral("HTTP/1.1 ")) + QString::number(status)
        + QLatin1Char(' ') + reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
}

HttpResult TfProc_Baselinker::post(const QString &baseUrl, const QString &token, const QString &method,
                                   const QString &parameters)
{
    // A CR, LF or other control character in the token would corrupt the header block, so the call
    // is refused before the limiter is taken.
    for (const QChar c : token) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            throw EAppError(QStringLiteral("Tokenul din config_baselinker contine caractere nepermise."));
    }
    // Paired with the finished call after the wait; nothing between them throws, so the limiter is
    // always released.
    m_limiter->acquire();

    QNetworkRequest request{QUrl(baseUrl)};
    // The transfer is aborted when no data arrives for m_timeoutMs, which Qt reports as
    // OperationCanceledError.
    request.setTransferTimeout(m_timeoutMs);
    request.setSslConfiguration(sslConfiguration());
    request.setRawHeader("X-BLToken", token.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // The fields travel unencoded, as BaseLinker takes them; their values are
    // built by this client from digits and fixed texts only.
    const QByteArray body = "method=" + method.toUtf8() + "&parameters=" + parameters.toUtf8();

    // Held in an optional so its span can be ended right after the wait, leaving the reply
    // handling outside it.
    std::optional<CallTimer> timer(std::in_place);
    QNetworkReply *reply = m_nam.post(request, body);
    bool tooLarge = false;
    // Aborts once, on the first progress report past maxReplyBytes; that abort also reports
    // OperationCanceledError, which is why tooLarge is tested first below.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, &tooLarge](qint64 received, qint64) {
        if (received > maxReplyBytes && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    });
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply already finished has emitted finished already, and exec would then wait forever.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    timer.reset();
    m_limiter->finished();

    HttpResult result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (tooLarge) {
        result.transportError = QStringLiteral("Raspunsul BaseLinker depaseste %1 MB; nu a fost preluat.")
                                    .arg(maxReplyBytes / (1024 * 1024));
    } else if (reply->error() == QNetworkReply::OperationCanceledError) {
        // Only the transfer time-out cancels a call: no byte came in time.
        result.transportError = QStringLiteral("BaseLinker nu a raspuns in %1 secunde (%2).")
                                    .arg(m_timeoutMs / 1000.0).arg(QUrl(baseUrl).toDisplayString(QUrl::RemoveUserInfo));
    } else if (reply->error() == QNetworkReply::UnknownContentError) {
        result.transportError = QStringLiteral("Raspunsul BaseLinker nu a putut fi citit: ") + reply->errorString();
    } else if (status.isValid() && !(reply->error() > QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied)) {
        // An HTTP answer; network-level failures (a body cut short, say) fall through.
        result.status = status.toInt();
        result.statusLine = statusLine(reply, result.status);
        result.body = reply->readAll();
    } else {
        result.transportError = reply->errorString();
    }
    // The result holds its own data, so the reply can be freed once the event loop next runs.
    reply->deleteLater();
    return result;
}

QJsonObject TfProc_Baselinker::call(const QString &op, const QString &baseUrl, const QString &token,
                                    const QString &method, const QString &parameters, HttpResult &result)
{
    result = post(baseUrl, token, method, parameters);
    return checkReply(op, result);
}

// Hands one reply to a logging function; returns its count of new records.
int TfProc_Baselinker::logReply(const QString &callSql, const QString &pjson)
{
    // The function's first column is read as the count; a statement returning no row counts 0.
    QSqlQuery q = m_dm->conTresk.write(callSql, {pjson});
    return q.next() ? q.value(0).toInt() : 0;
}

// Pages through a list call. BaseLinker returns at most pageSize records a
// reply, so each next page asks from the largest id received plus one, with
// the starting time unchanged, until a reply brings fewer than pageSize.
// Every reply goes to the logging function unchanged, an ERROR reply included;
// an ERROR reply then ends the operation with its text.
void TfProc_Baselinker::pagedLog(const QString &op, const QString &method, const QString &firstParams,
                                 const QString &arrayName, const QString &idName,
                                 const std::function<QString(qint64)> &nextParams, const QString &baseUrl,
                                 const QString &token, const std::function<int(const QString &)> &logFunction)
{
    QString parameters = firstParams;
    // -1 marks that no page has been asked for by id yet.
    qint64 lastIdFrom = -1;
    for (;;) {
        HttpResult result;
        const QJsonObject reply = call(op, baseUrl, token, method, parameters, result);
        // Logged before requireSuccess, so an ERROR reply is stored too.
        logFunction(replyText(result));
        requireSuccess(op, reply, result);

        const QJsonArray records = reply.value(arrayName).toArray();
        // A last page of exactly pageSize records costs one more call, which returns none.
        if (records.size() < pageSize)
            return;
        qint64 maxId = -1;
        for (const QJsonValue &record : records)
            maxId = qMax(maxId, jsonId(record.toObject().value(idName)));
        // For example, ids 1 to 100 give id_from 101. A next page whose largest id is again 100
        // gives 101, not above 101, so the loop stops here instead of repeating forever.
        if (maxId < 0 || maxId + 1 <= lastIdFrom)
            throw EAppError(QStringLiteral("(") + op + QStringLiteral(") Raspunsul BaseLinker nu avanseaza: ")
                            + idName + QStringLiteral(" lipsa sau repetat."));
        lastIdFrom = maxId + 1;
        parameters = nextParams(lastIdFrom);
    }
}

void TfProc_Baselinker::getInvoices(const QString &pDataFrom, const QString &pBaseUrl, const QString &pToken)
{
    const QString op = QStringLiteral("getInvoices");
    // Only digits reach the unencoded body, keeping the JSON and form fields intact.
    const QString from = requireDigits(op, QStringLiteral("date_from"), pDataFrom);
    // The lambdas capture from by reference, which is valid because pagedLog finishes before this
    // function returns.
    pagedLog(
        op, QStringLiteral("getInvoices"),
        QStringLiteral("{\"date_from\": ") + from + QStringLiteral(",\"get_external_invoices\": false}"),
        QStringLiteral("invoices"), QStringLiteral("invoice_id"),
        [&](qint64 idFrom) {
            return QStringLiteral("{\"date_from\": ") + from + QStringLiteral(",\"id_from\": ")
                + QString::number(idFrom) + QStringLiteral(",\"get_external_invoices\": false}");
        },
        pBaseUrl, pToken, [this](const QString &json) {
            return logReply(QStringLiteral("SELECT o_baselinker_fact_log_ins(:pjson) as pnrfactinslog"), json);
        });
}

void TfProc_Baselinker::getOrders(const QString &pDataConfirmare, const QString &pBaseUrl, const QString &pToken)
{
    const QString op = QStringLiteral("getOrders");
    const QString from = requireDigits(op, QStringLiteral("date_confirmed_from"), pDataConfirmare);
    pagedLog(
        op, QStringLiteral("getOrders"),
        QStringLiteral("{\"date_confirmed_from\": ") + from
            + QStringLiteral(",\"get_unconfirmed_orders\": false,\"include_custom_extra_fields\": true}"),
        QStringLiteral("orders"), QStringLiteral("order_id"),
        [&](qint64 idFrom) {
            return QStringLiteral("{\"date_confirmed_from\": ") + from + QStringLiteral(",\"id_from\": ")
                + QString::number(idFrom)
                + QStringLiteral(",\"get_unconfirmed_orders\": false,\"include_custom_extra_fields\": true}");
        },
        pBaseUrl, pToken, [this](const QString &json) {
            return logReply(QStringLiteral("SELECT o_baselinker_log_ins(:pjson) as pnrcmdins"), json);
        });
    // Emitted only when every page succeeded; an exception skips it.
    emit informationMessage(QStringLiteral("Sfarsit preluare comenzi"));
}

void TfProc_Baselinker::getOrder(const QString &pOrderId, const QString &pBaseUrl, const QString &pToken,
                                 QString &pJsonCmdc)
{
    const QString op = QStringLiteral("getOrder");
    // Cleared first, so a call that throws leaves the caller an empty text.
    pJsonCmdc.clear();
    const QString parameters = getOrderParameters(pOrderId);
    HttpResult result;
    // A single order is asked for with the getOrders method, using the parameters built by
    // getOrderParameters.
    const QJsonObject reply = call(op, pBaseUrl, pToken, QStringLiteral("getOrders"), parameters, result);
    requireSuccess(op, reply, result);
    // The reply is handed back unchanged and is not logged here.
    pJsonCmdc = replyText(result);
}
