#pragma once

#include "StandInData.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

namespace httplib { class Server; }

// A loopback HTTP server that answers like BaseLinker's connector: POST with
// the form fields method and parameters and the X-BLToken header. It can be
// told to misbehave on a chosen call, and to enforce a request limit.
class StandInServer
{
public:
    // Body: status 200 with the rule's reason text as the whole body.
    // Redirect: the rule's status with the rule's reason text as Location.
    // Drip: the real reply, one byte every delayMs.
    // BlockedFor: the token blocked until delayMs from now (local time, to the second).
    // IgnoreStart: pages of getOrders served as if date_confirmed_from were
    // not given, and of getInvoices as if id_from were not.
    // Repeat: every element of a page of getOrders sent twice in a row.
    enum class Fault { None, Status, Html, JsonArray, Truncated, Delay, Error, BlockedToken, InvalidUtf8, Huge, Deep, Body,
                       Redirect, Drip, BlockedFor, IgnoreStart, Repeat };
    struct FaultRule
    {
        QString method;      // the method: "getInvoices", "getOrders" (any getOrders call, by id or paged), "setOrderStatuses"...
        int nth = 0;         // 1-based call of that method; 0 for every call
        Fault fault = Fault::None;
        int status = 500;
        QString reason = QStringLiteral("Internal Server Error");
        int delayMs = 0;
        // Run on the server's thread before the reply is sent (a database
        // stopped in the middle of a run, say); with Fault::None the call is
        // then answered normally.
        std::function<void()> before;
    };
    struct Request { QString method; QString parameters; QString token; };

    explicit StandInServer(StandInData data = {}, QString token = QStringLiteral("demo-token"));
    ~StandInServer();

    // Serves HTTPS with this certificate and key (PEM files) from the next start().
    void setTls(const QString &certificateFile, const QString &keyFile);
    // Binds 127.0.0.1 (port 0 picks a free one) and serves on a thread of its own.
    int start(int port = 0);
    void stop();
    QString url() const;
    int port() const { return m_port; }

    void setData(StandInData data);
    // Another shop, with its own token and data, served beside the first
    // (many companies, each with its token); the rate limit counts each
    // token apart.
    void addShop(const QString &token, StandInData data);
    void addFault(const FaultRule &rule);
    void addFault(const QString &method, int nth, Fault fault, int status = 500,
                  const QString &reason = QStringLiteral("Internal Server Error"), int delayMs = 0)
    {
        addFault(FaultRule{method, nth, fault, status, reason, delayMs, {}});
    }
    void clearFaults();
    // At most maxRequests in any windowMs per token; past it the token is
    // blocked for blockMs. 0 switches the limit off.
    void setRateLimit(int maxRequests, int windowMs, int blockMs = 60'000);
    bool wasBlocked() const;
    // Every reply leaves this long after its request came, as BaseLinker's
    // answer over the internet does; the limit is counted on arrival.
    void setReplyTime(int ms);
    // Replies leave uncompressed whatever the client accepts: the server
    // library's brotli, at its highest quality, costs the stand-in more
    // CPU than the client it serves.
    void setCompression(bool on);
    // The shop's orders as the write-back calls left them: an order's
    // status and its custom extra fields (those of its first element), and
    // each order's writes (calls that changed it, a batch counting for each
    // of its orders).
    struct OrderState
    {
        qint64 status = 0;
        QJsonObject extraFields;
        int writes = 0;
    };
    OrderState order(qint64 orderId, const QString &token = QString()) const;
    // Deletes an order in the shop: calls naming it are refused from then on.
    void deleteOrder(qint64 orderId, const QString &token = QString());
    // The orders deleted, back as they were.
    void restoreOrders();
    // Calls that tried to change an order's data other than its custom extra
    // fields (refused, as they are not the program's to change).
    int foreignFieldWrites() const;
    std::vector<Request> requests() const;
    int callCount(const QString &method) const;
    void clearRequests();

private:
    struct Reply
    {
        int status = 200;
        QString reason;
        QByteArray body;
        QByteArray contentType = "application/json";
        int delayMs = 0;
        bool truncate = false;
        int dripMs = 0;
        QByteArray location;
        std::function<void()> before;
    };
    Reply handle(const QString &method, const QString &parameters, const QString &token);
    Reply apiReply(const QString &method, const QJsonObject &params);
    Reply writeReply(const QString &method, const QJsonObject &params, StandInData &data);
    StandInData &shopData();
    StandInData &shopOf(const QString &token);
    struct TokenLimit
    {
        std::deque<qint64> sent;
        qint64 blockedUntil = 0;
    };

    mutable std::mutex m_mutex;
    StandInData m_data;
    QString m_token;
    std::vector<FaultRule> m_faults;
    std::vector<Request> m_requests;
    int m_limit = 0, m_windowMs = 60'000, m_blockMs = 60'000;
    std::atomic<int> m_replyTimeMs{0};
    std::atomic<bool> m_compression{true};
    std::map<QString, TokenLimit> m_limits;
    std::map<QString, StandInData> m_shops;
    QString m_currentToken;
    bool m_wasBlocked = false;
    int m_foreignFieldWrites = 0;
    std::vector<std::tuple<QString, qint64, QList<QJsonObject>>> m_deleted;
    std::map<QString, std::map<qint64, int>> m_writes;   // token -> order -> writes
    QString m_certificateFile, m_keyFile;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
};
