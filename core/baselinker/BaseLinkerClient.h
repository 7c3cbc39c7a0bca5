#pragma once

#include "core/baselinker/ApiReply.h"
#include "core/baselinker/BaseLinkerEndpoint.h"
#include "core/baselinker/BaseLinkerOptions.h"

#include <QNetworkAccessManager>
#include <QDateTime>
#include <QObject>
#include <QSslConfiguration>
#include <QMap>
#include <QStringList>

#include <functional>
#include <optional>

class RequestLimiter;

// Speaks BaseLinker's API over HTTP and nothing else: invoices page by page,
// each reply handed to the caller, a page of orders, and one order by its id.
// Calls are synchronous, made on the thread of the work that needs them;
// while one waits, a local event loop serves its reply and a stop's grace.
class BaseLinkerClient : public QObject
{
    Q_OBJECT
public:
    BaseLinkerClient(BaseLinkerEndpoint endpoint, BaseLinkerOptions options = {}, QObject *parent = nullptr);

    static constexpr int pageSize = 100;
    static constexpr qint64 maxReplyBytes = 32 * 1024 * 1024;
    // How long after a stop a call in flight may still finish.
    static constexpr int stopGraceMs = 900;

    // Receives each reply's text, an ERROR reply included; returns when the
    // reply has been dealt with (logged).
    using PageHandler = std::function<void(const QString &reply)>;

    // Every invoice from a Unix time on (decimal text).
    void getInvoices(const QString &dateFrom, const PageHandler &page);
    // One order's complete reply.
    QString getOrder(const QString &orderId);
    // One page of confirmed orders from a Unix time on, oldest first, as
    // BaseLinker pages them (at most pageSize elements): the reply's text.
    QString getOrdersPage(qint64 dateConfirmedFrom);

    // The shop's own order statuses and the orders' custom extra fields,
    // each id with its name.
    QMap<qint64, QString> getOrderStatusList();
    QMap<qint64, QString> getOrderExtraFields();
    // What the shop holds of one order now: its status and its custom
    // extra fields' texts; none when the shop has no such order.
    struct OrderNow
    {
        qint64 status = 0;
        QMap<qint64, QString> fields;
    };
    std::optional<OrderNow> orderNow(qint64 orderId);
    // Moves one order to a status; many (at most pageSize) in one call.
    // Each returns BaseLinker's answer, a SUCCESS (anything else is raised).
    QString setOrderStatus(qint64 orderId, qint64 statusId);
    QString setOrderStatuses(const QList<qint64> &orderIds, qint64 statusId);
    // Writes one custom extra field of one order and nothing else of it.
    QString setOrderExtraField(qint64 orderId, qint64 fieldId, const QString &text);

private:
    HttpResult post(const QString &method, const QString &parameters);
    QJsonObject call(const QString &op, const QString &method, const QString &parameters, HttpResult &result);
    void paged(const QString &op, const QString &method, const QString &firstParams, const QString &arrayName,
               const QString &idName, const std::function<QString(qint64)> &nextParams, const PageHandler &page);
    QSslConfiguration &sslConfiguration();
    void requireSafeUrl() const;
    QJsonObject served(const QString &method, const QJsonObject &parameters, QString *answer = nullptr);
    QJsonObject callServed(const QString &op, const QString &method, const QString &parameters, HttpResult &result,
                           const std::function<void(const HttpResult &)> &eachReply = {});

    BaseLinkerEndpoint m_endpoint;
    BaseLinkerOptions m_options;
    RequestLimiter *m_limiter;
    QNetworkAccessManager m_nam;
    // Made at the first request: building it loads the TLS backend and the
    // system's certificates, which a start-up need not wait for.
    std::optional<QSslConfiguration> m_ssl;
};
