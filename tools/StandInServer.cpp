#include "StandInServer.h"

#include <httplib.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <optional>

#ifdef STANDIN_GZIP
#include <zlib.h>
#endif

static qint64 nowMs()
{
    // The timer starts on first use, so the values are milliseconds since the first call. The
    // local static is initialized once even when worker threads reach it together, and it does not
    // jump when the wall clock changes.
    static QElapsedTimer t = [] { QElapsedTimer e; e.start(); return e; }();
    return t.elapsed();
}

static QByteArray json(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// Every refusal has this shape, status ERROR with a code and a message, while success replies
// carry status SUCCESS.
static QByteArray errorBody(const char *code, const QString &message)
{
    return json(QJsonObject{{"status", "ERROR"}, {"error_code", code}, {"error_message", message}});
}

// Letters that do not compress, so that the size reaches the client as it is.
static QByteArray noise(qsizetype size)
{
    QByteArray b(size, Qt::Uninitialized);
    // A fixed start value followed by xorshift steps gives the same letters on every call, each
    // byte one of a to z.
    quint32 x = 2463534242u;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        b[i] = char('a' + x % 26);
    }
    return b;
}

#ifdef STANDIN_GZIP
// A gzip member of the text, at zlib's fastest level; none if zlib fails.
static std::optional<std::string> gzipped(const QByteArray &text)
{
    z_stream z{};
    // Level 1 is zlib's fastest, and window bits 15 + 16 make deflate wrap the stream in a gzip
    // header and trailer instead of zlib's.
    if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    // deflateBound gives the most the output can need, plus a margin, so a single Z_FINISH call
    // can end the stream; if it does not, done is not Z_STREAM_END and no result is returned.
    std::string out(deflateBound(&z, uLong(text.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.constData()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int done = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (done != Z_STREAM_END)
        return std::nullopt;
    return out;
}
#endif

// Ids arrive as JSON numbers or numeric strings; a string that is not a number, or any other type,
// gives 0.
static qint64 idOf(const QJsonValue &v) { return v.isString() ? v.toString().toLongLong() : qint64(v.toDouble()); }

// m_data is the shop for m_token and for any token that has no shop of its own.
StandInServer::StandInServer(StandInData data, QString token) : m_data(std::move(data)), m_token(std::move(token)) {}

void StandInServer::addShop(const QString &token, StandInData data)
{
    std::lock_guard l(m_mutex);
    // Replaces any shop already registered for the token; requests naming that token are then
    // served from this data.
    m_shops[token] = std::move(data);
}

// Called under m_mutex, within handle().
StandInData &StandInServer::shopData() { return shopOf(m_currentToken); }

// Unknown tokens fall back to the default shop, so a caller must refuse them beforehand when that
// matters; handle does so for ordinary calls.
StandInData &StandInServer::shopOf(const QString &token)
{
    const auto shop = m_shops.find(token);
    return shop == m_shops.end() ? m_data : shop->second;
}

// Status and extra fields come from the order's first element, and an order that does not exist
// leaves them at their defaults. Writes are counted under the token the requests carried, so an
// empty token reads the default token's counts, while the data lookup uses the empty token as
// given.
StandInServer::OrderState StandInServer::order(qint64 orderId, const QString &token) const
{
    std::lock_guard l(m_mutex);
    const auto shop = m_shops.find(token);
    const StandInData &data = shop == m_shops.end() ? m_data : shop->second;
    OrderState state;
    const QList<QJsonObject> elements = data.orders.value(orderId);
    if (!elements.isEmpty()) {
        state.status = idOf(elements.first()["order_status_id"]);
        state.extraFields = elements.first()["custom_extra_fields"].toObject();
    }
    const auto writes = m_writes.find(token.isEmpty() ? m_token : token);
    if (writes != m_writes.end() && writes->second.count(orderId))
        state.writes = writes->second.at(orderId);
    return state;
}

void StandInServer::deleteOrder(qint64 orderId, const QString &token)
{
    std::lock_guard l(m_mutex);
    // take removes the order from its shop's map; the token is kept so restoreOrders puts the
    // elements back in the same shop.
    m_deleted.emplace_back(token, orderId, shopOf(token).orders.take(orderId));
}

void StandInServer::restoreOrders()
{
    std::lock_guard l(m_mutex);
    // Orders come back in the order they were deleted.
    for (auto &[token, id, elements] : m_deleted)
        shopOf(token).orders.insert(id, elements);
    m_deleted.clear();
}

int StandInServer::foreignFieldWrites() const
{
    std::lock_guard l(m_mutex);
    return m_foreignFieldWrites;
}

// The write-back calls, as BaseLinker documents them: a call naming an
// order that does not exist is refused whole, nothing of it done.
StandInServer::Reply StandInServer::writeReply(const QString &method, const QJsonObject &p, StandInData &data)
{
    Reply r;
    // named gives -1 for an absent key, so a call missing its id ends in a not-found error.
    const auto named = [](const QJsonObject &o, const char *key) { return o.contains(QLatin1String(key)) ? idOf(o[QLatin1String(key)]) : -1; };
    // handle set m_currentToken for this request; writes are counted per token, then per order.
    const QString token = m_currentToken;
    const auto wrote = [&](qint64 orderId) { ++m_writes[token][orderId]; };
    if (method == QLatin1String("getOrderStatusList")) {
        QJsonArray out;
        for (auto it = data.statuses.begin(); it != data.statuses.end(); ++it)
            out.append(QJsonObject{{"id", it.key()}, {"name", it.value()}, {"name_for_customer", it.value()}, {"color", "#5cb85c"}});
        r.body = json(QJsonObject{{"status", "SUCCESS"}, {"statuses", out}});
        return r;
    }
    if (method == QLatin1String("getOrderExtraFields")) {
        QJsonObject out;
        for (auto it = data.extraFields.begin(); it != data.extraFields.end(); ++it)
            out.insert(QString::number(it.key()), QJsonObject{{"extra_field_id", it.key()}, {"name", it.value()}, {"editor_type", "text"}});
        r.body = json(QJsonObject{{"status", "SUCCESS"}, {"extra_fields", out}});
        return r;
    }
    // setOrderStatus names one order_id and setOrderStatuses an array of order_ids; both share the
    // checks below.
    if (method == QLatin1String("setOrderStatus") || method == QLatin1String("setOrderStatuses")) {
        QList<qint64> ids;
        if (method == QLatin1String("setOrderStatus"))
            ids << named(p, "order_id");
        else
            for (const QJsonValue &v : p["order_ids"].toArray())
                ids << idOf(v);
        const qint64 status = named(p, "status_id");
        // All checks run before any change: no ids or more than 100, an unknown status, or any
        // unknown order refuses the whole call. A call naming ten orders where the tenth is
        // missing changes none of them.
        if (ids.isEmpty() || ids.size() > 100) {
            r.body = errorBody("ERROR_PARAMETERS", QStringLiteral("order_ids: from 1 to 100 orders"));
            return r;
        }
        if (!data.statuses.contains(status)) {
            r.body = errorBody("ERROR_STATUS_NOT_FOUND", QStringLiteral("Status %1 does not exist").arg(status));
            return r;
        }
        for (const qint64 id : ids)
            if (!data.orders.contains(id)) {
                r.body = errorBody("ERROR_ORDER_NOT_FOUND", QStringLiteral("Order %1 not found").arg(id));
                return r;
            }
        // Every element of a split order gets the status, and each listed id adds one to its write
        // count, twice if listed twice.
        for (const qint64 id : ids) {
            for (QJsonObject &element : data.orders[id])
                element["order_status_id"] = status;
            wrote(id);
        }
        r.body = json(QJsonObject{{"status", "SUCCESS"}});
        return r;
    }
    if (method != QLatin1String("setOrderFields")) {
        r.body = errorBody("ERROR_UNKNOWN_METHOD", QStringLiteral("An unknown method was called"));
        return r;
    }
    const qint64 id = named(p, "order_id");
    // Any key other than order_id and custom_extra_fields refuses the call and is counted. This
    // check comes first, so it counts even when the order does not exist.
    for (auto it = p.begin(); it != p.end(); ++it)
        if (it.key() != QLatin1String("order_id") && it.key() != QLatin1String("custom_extra_fields")) {
            ++m_foreignFieldWrites;
            r.body = errorBody("ERROR_FIELD_NOT_ALLOWED", QStringLiteral("This stand-in refuses field %1: only custom_extra_fields are the program's").arg(it.key()));
            return r;
        }
    if (!data.orders.contains(id)) {
        r.body = errorBody("ERROR_ORDER_NOT_FOUND", QStringLiteral("Order %1 not found").arg(id));
        return r;
    }
    const QJsonObject fields = p["custom_extra_fields"].toObject();
    // Field ids are the keys of custom_extra_fields read as numbers; a key that is not a number
    // reads as 0 and is refused unless 0 is a defined field.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        if (!data.extraFields.contains(it.key().toLongLong())) {
            r.body = errorBody("ERROR_EXTRA_FIELD_NOT_FOUND", QStringLiteral("Extra field %1 does not exist").arg(it.key()));
            return r;
        }
    // Named fields overwrite their value in each element and unnamed fields keep theirs; the order
    // gets one write however many fields were set.
    for (QJsonObject &element : data.orders[id]) {
        QJsonObject extra = element["custom_extra_fields"].toObject();
        for (auto it = fields.begin(); it != fields.end(); ++it)
            extra[it.key()] = it.value();
        element["custom_extra_fields"] = extra;
    }
    wrote(id);
    r.body = json(QJsonObject{{"status", "SUCCESS"}});
    return r;
}

StandInServer::~StandInServer() { stop(); }

void StandInServer::setTls(const QString &certificateFile, const QString &keyFile)
{
    m_certificateFile = certificateFile;
    m_keyFile = keyFile;
}

int StandInServer::start(int port)
{
    // setTls must be called before start. With a certificate file set, the server speaks HTTPS and
    // url() reports https.
    if (m_certificateFile.isEmpty())
        m_server = std::make_unique<httplib::Server>();
    else
        m_server = std::make_unique<httplib::SSLServer>(m_certificateFile.toLocal8Bit().constData(),
                                                        m_keyFile.toLocal8Bit().constData());
    if (!m_server->is_valid())
        return -1;
    // Headers and body leave in separate writes: without this, Nagle's wait
    // for the client's delayed ACK adds tens of milliseconds to every call.
    m_server->set_tcp_nodelay(true);
    // Many companies' calls at once, each held for its reply time: more
    // workers than the library's default of eight.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Every POST path is handled the same way; only the method and parameters form values and the
    // X-BLToken header matter.
    m_server->Post(R"(/.*)", [this](const httplib::Request &req, httplib::Response &res) {
        // handle takes and releases m_mutex itself, so the hook, the delays and the sending below
        // run outside the lock, and a slow reply does not hold up other workers.
        const Reply r = handle(QString::fromStdString(req.get_param_value("method")),
                               QString::fromStdString(req.get_param_value("parameters")),
                               QString::fromStdString(req.get_header_value("X-BLToken")));
        if (r.before)
            r.before();
        // The fault's delay and the general reply time add up: a Delay of 500 ms with
        // setReplyTime(100) waits 600 ms.
        if (r.delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(r.delayMs));
        if (m_replyTimeMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_replyTimeMs));
        res.status = r.status;
        if (!r.reason.isEmpty())
            res.reason = r.reason.toStdString();
        if (!r.location.isEmpty())
            res.set_header("Location", r.location.toStdString());
        if (r.dripMs > 0) {
            // A byte at a time, each after a pause: the transfer never idles
            // long enough for an idle time-out, yet takes ages in all.
            const std::string body = r.body.toStdString();
            const int dripMs = r.dripMs;
            // The provider is called once per byte, so a 2000-byte body with dripMs 10 takes about
            // 20 seconds.
            res.set_content_provider(body.size(), r.contentType.toStdString(),
                                     [body, dripMs](size_t offset, size_t, httplib::DataSink &sink) {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(dripMs));
                                         return sink.is_writable() && sink.write(body.data() + offset, 1);
                                     });
            return;
        }
        if (r.truncate) {
            // Promise more than is sent, then close: a body cut short.
            const std::string body = r.body.toStdString();
            res.set_header("Content-Type", r.contentType.toStdString());
            // The announced length is twice the halved body, about the full reply's length. The
            // first call sends all there is, the next returns false and the connection ends short:
            // a 1000-byte reply is halved to 500 and announced as 1000.
            res.set_content_provider(body.size() * 2, r.contentType.toStdString(),
                                     [body](size_t offset, size_t, httplib::DataSink &sink) {
                                         if (offset == 0) {
                                             sink.write(body.data(), body.size());
                                             return true;
                                         }
                                         return false;
                                     });
            return;
        }
        // An empty body is set directly, without a provider.
        if (r.body.isEmpty()) {
            res.set_content(std::string(), r.contentType.toStdString());
            return;
        }
        // Compressed as a web server in front of an API does it: gzip at its
        // fastest level when the client takes it. (The HTTP library's own
        // choice would be brotli at its highest quality, which costs more
        // CPU than the client's whole work and would be measured with it.)
        std::optional<std::string> packed;
#ifdef STANDIN_GZIP
        // Gzip needs compression switched on, a text or JSON content type, and a client that lists
        // gzip; otherwise, or if zlib fails, the body goes out plain. The octet-stream type of the
        // Huge fault keeps it out of this branch.
        if (m_compression && (r.contentType.startsWith("text/") || r.contentType.contains("json"))
            && req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos)
            packed = gzipped(r.body);
#endif
        if (packed)
            res.set_header("Content-Encoding", "gzip");
        // The provider shares the body instead of copying it, and the library may call it several
        // times for slices.
        auto body = std::make_shared<std::string>(packed ? std::move(*packed) : r.body.toStdString());
        // A body from a provider of known length leaves as it is.
        res.set_content_provider(body->size(), r.contentType.toStdString(),
                                 [body](size_t offset, size_t length, httplib::DataSink &sink) {
                                     return sink.write(body->data() + offset, length);
                                 });
    });
    // Port 0 binds any free port and keeps the one chosen; any other port is used as asked or
    // gives -1. Only the loopback address is bound.
    m_port = port == 0 ? m_server->bind_to_any_port("127.0.0.1") : (m_server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (m_port <= 0)
        return -1;
    // listen_after_bind runs on its own thread, and the wait below lets callers connect as soon as
    // start returns.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return m_port;
}

void StandInServer::stop()
{
    // Calling stop again, or before start, finds nothing to stop or join; the destructor relies on
    // that.
    if (m_server)
        m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
    m_server.reset();
}

void StandInServer::setReplyTime(int ms) { m_replyTimeMs = ms; }

void StandInServer::setCompression(bool on) { m_compression = on; }

QString StandInServer::url() const
{
    // Uses the bound port, so it means something only after start succeeded.
    return QStringLiteral("%1://127.0.0.1:%2/connector.php").arg(m_certificateFile.isEmpty() ? "http" : "https").arg(m_port);
}

void StandInServer::setData(StandInData data) { std::lock_guard l(m_mutex); m_data = std::move(data); }
void StandInServer::addFault(const FaultRule &rule) { std::lock_guard l(m_mutex); m_faults.push_back(rule); }
void StandInServer::clearFaults() { std::lock_guard l(m_mutex); m_faults.clear(); }
void StandInServer::setRateLimit(int maxRequests, int windowMs, int blockMs)
{
    std::lock_guard l(m_mutex);
    m_limit = maxRequests;
    m_windowMs = windowMs;
    m_blockMs = blockMs;
    // Changing the limits forgets every token's past calls and blocks.
    m_limits.clear();
}
bool StandInServer::wasBlocked() const { std::lock_guard l(m_mutex); return m_wasBlocked; }
std::vector<StandInServer::Request> StandInServer::requests() const { std::lock_guard l(m_mutex); return m_requests; }
void StandInServer::clearRequests() { std::lock_guard l(m_mutex); m_requests.clear(); }

int StandInServer::callCount(const QString &method) const
{
    std::lock_guard l(m_mutex);
    // Counts every recorded request, including those the rate limit, faults or token check
    // refused.
    return int(std::count_if(m_requests.begin(), m_requests.end(), [&](const Request &r) { return r.method == method; }));
}

StandInServer::Reply StandInServer::handle(const QString &method, const QString &parameters, const QString &token)
{
    std::lock_guard l(m_mutex);
    // Each request is recorded before anything can refuse it, so requests() and callCount()
    // include blocked and faulted calls.
    m_requests.push_back({method, parameters, token});
    Reply r;
    m_currentToken = token;
    // A limit of zero or less turns rate limiting off.
    if (m_limit > 0) {
        // BaseLinker counts each token's calls on their own.
        TokenLimit &limit = m_limits[token];
        const qint64 now = nowMs();
        // A sliding window: calls at or before now minus the window drop out, then this call
        // counts. With a limit of 3 and a 1000 ms window, a fourth call within a second is blocked
        // for blockMs.
        while (!limit.sent.empty() && limit.sent.front() <= now - m_windowMs)
            limit.sent.pop_front();
        limit.sent.push_back(now);
        // A refused call still counts in the window. A new block starts only when none is running,
        // so calls during a block do not lengthen it.
        if (now < limit.blockedUntil || int(limit.sent.size()) > m_limit) {
            if (now >= limit.blockedUntil)
                limit.blockedUntil = now + m_blockMs;
            m_wasBlocked = true;
            r.body = errorBody("ERROR_BLOCKED_TOKEN", QStringLiteral("Query limit exceeded, token blocked until %1")
                                   .arg(QDateTime::currentDateTime().addMSecs(limit.blockedUntil - now).toString("yyyy-MM-dd HH:mm:ss")));
            return r;
        }
    }
    // nth counts this call and every earlier call of the method, refused ones included, so the
    // first call is 1; a rule with nth 0 matches every call of its method.
    const int nth = int(std::count_if(m_requests.begin(), m_requests.end(), [&](const Request &q) { return q.method == method; }));
    std::function<void()> before;
    // Rules are tried in the order they were added. A matching rule with Fault::None only passes
    // on its before hook and the search goes on; the first matching rule with any other fault
    // decides the reply.
    for (const FaultRule &rule : m_faults) {
        if (rule.method != method || (rule.nth != 0 && rule.nth != nth))
            continue;
        if (rule.before)
            before = rule.before;
        r.before = before;
        switch (rule.fault) {
        case Fault::None: break;
        case Fault::Status: r.status = rule.status; r.reason = rule.reason; r.body = "<html><body>" + rule.reason.toUtf8() + "</body></html>"; r.contentType = "text/html"; return r;
        case Fault::Html: r.body = "<!DOCTYPE html><html><head><title>502</title></head><body>Bad gateway</body></html>"; r.contentType = "text/html"; return r;
        case Fault::JsonArray: r.body = "[{\"status\":\"SUCCESS\"}]"; return r;
        // The cases that build a normal reply parse the parameters recorded above. Like every
        // fault case they run before the token and parameter checks, so they answer calls those
        // checks would refuse.
        case Fault::Truncated: r = apiReply(method, QJsonDocument::fromJson(m_requests.back().parameters.toUtf8()).object()); r.body.truncate(r.body.size() / 2); r.truncate = true; return r;
        case Fault::Delay: r = apiReply(method, QJsonDocument::fromJson(m_requests.back().parameters.toUtf8()).object()); r.delayMs = rule.delayMs; return r;
        case Fault::Error: r.body = errorBody("ERROR_UNKNOWN", QStringLiteral("Internal error, try again later")); return r;
        case Fault::BlockedToken:
            // Blocked for an hour: longer than any run waits.
            r.body = errorBody("ERROR_BLOCKED_TOKEN", QStringLiteral("Query limit exceeded, token blocked until %1")
                                   .arg(QDateTime::currentDateTime().addSecs(3600).toString("yyyy-MM-dd HH:mm:ss")));
            return r;
        case Fault::InvalidUtf8: r.body = "{\"status\":\"SUCCESS\",\"orders\":[{\"order_id\":1,\"admin_comments\":\"\xC3\x28\xFF\"}]}"; return r;
        case Fault::Huge:
            // Sent as it is: the server library's gzip takes over a minute for 50 MB.
            r.body = "{\"status\":\"SUCCESS\",\"pad\":\"" + noise(50 * 1024 * 1024) + "\"}";
            r.contentType = "application/octet-stream";
            return r;
        // A valid array nested 100000 levels deep.
        case Fault::Deep: r.body = QByteArray(100000, '[') + QByteArray(100000, ']'); return r;
        case Fault::Body: r.body = rule.reason.toUtf8(); return r;
        case Fault::BlockedFor:
            r.body = errorBody("ERROR_BLOCKED_TOKEN", QStringLiteral("Query limit exceeded, token blocked until %1")
                                   .arg(QDateTime::currentDateTime().addMSecs(rule.delayMs).toString("yyyy-MM-dd HH:mm:ss")));
            return r;
        case Fault::Redirect: r.status = rule.status; r.location = rule.reason.toUtf8(); r.body = "moved"; r.contentType = "text/plain"; return r;
        case Fault::Drip: r = apiReply(method, QJsonDocument::fromJson(m_requests.back().parameters.toUtf8()).object()); r.dripMs = rule.delayMs; return r;
        // A call naming order_id leaves this rule through break, so later rules can still match.
        // List calls lose their starting point and are answered from the beginning of the data.
        case Fault::IgnoreStart: {
            QJsonObject p = QJsonDocument::fromJson(m_requests.back().parameters.toUtf8()).object();
            if (p.contains("order_id"))
                break;
            p.remove("date_confirmed_from");
            if (method == QLatin1String("getInvoices"))
                p.remove("id_from");
            r = apiReply(method, p);
            return r;
        }
        case Fault::Repeat: {
            const QJsonObject p = QJsonDocument::fromJson(m_requests.back().parameters.toUtf8()).object();
            r = apiReply(method, p);
            // Calls for a single order come back unchanged; for a list call, each element of the
            // reply's orders array is sent twice in a row.
            if (p.contains("order_id"))
                return r;
            QJsonArray twice;
            for (const QJsonValue &e : QJsonDocument::fromJson(r.body).object()["orders"].toArray())
                twice << e << e;
            r.body = json(QJsonObject{{"status", "SUCCESS"}, {"orders", twice}});
            return r;
        }
        }
    }
    // Only the default token and tokens added by addShop are served.
    if (token != m_token && m_shops.find(token) == m_shops.end()) {
        r.body = errorBody("ERROR_BAD_TOKEN", QStringLiteral("Invalid user token"));
        return r;
    }
    QJsonParseError pe;
    const QJsonDocument params = QJsonDocument::fromJson(parameters.toUtf8(), &pe);
    // Parameters that do not parse, or parse to something other than an object, are refused before
    // apiReply.
    if (pe.error != QJsonParseError::NoError || !params.isObject()) {
        r.body = errorBody("ERROR_PARAMETERS", QStringLiteral("Invalid JSON in parameters"));
        return r;
    }
    r = apiReply(method, params.object());
    // The before hook of a None rule rides along on the normal reply.
    r.before = before;
    return r;
}

// Unconfirmed orders come only when the call asks for them.
static bool confirmedOrWanted(const QJsonObject &order, const QJsonObject &params)
{
    const QJsonValue confirmed = order["confirmed"];
    // An order with no confirmed key counts as confirmed; otherwise it must be true or the string
    // 1.
    const bool isConfirmed = confirmed.isUndefined() || confirmed.toBool() || confirmed.toString() == QLatin1String("1");
    return isConfirmed || params["get_unconfirmed_orders"].toBool();
}

StandInServer::Reply StandInServer::apiReply(const QString &method, const QJsonObject &p)
{
    // Status and field calls get the token's shop writable; every other call only reads it.
    if (method.startsWith(QLatin1String("setOrder")) || method == QLatin1String("getOrderStatusList")
        || method == QLatin1String("getOrderExtraFields"))
        return writeReply(method, p, shopData());
    const StandInData &data = shopData();
    Reply r;
    constexpr int pageSize = 100;
    if (method == QLatin1String("getInvoices")) {
        const qint64 dateFrom = p.contains("date_from") ? idOf(p["date_from"]) : 0;
        const qint64 idFrom = p.contains("id_from") ? idOf(p["id_from"]) : 0;
        const qint64 onlyId = p.contains("invoice_id") ? idOf(p["invoice_id"]) : -1;
        QJsonArray out;
        // Invoices are walked in list order, which is ascending by invoice_id, so a page holds the
        // first 100 matching invoices with ids from id_from up.
        for (const QJsonObject &inv : data.invoices) {
            if (out.size() >= pageSize)
                break;
            const qint64 id = idOf(inv["invoice_id"]);
            if (id < idFrom || idOf(inv["date_add"]) < dateFrom || (onlyId >= 0 && id != onlyId))
                continue;
            // External invoices are left out only when get_external_invoices is given as the
            // boolean false; when absent or true, they are included.
            if (p["get_external_invoices"].isBool() && !p["get_external_invoices"].toBool()
                && !inv["external_invoice_number"].toString().isEmpty())
                continue;
            out.append(inv);
        }
        r.body = json(QJsonObject{{"status", "SUCCESS"}, {"invoices", out}});
        return r;
    }
    if (method == QLatin1String("getOrders")) {
        QJsonArray out;
        // A call by order_id returns every element of that order, two for a split order, with no
        // paging.
        if (p.contains("order_id")) {
            for (const QJsonObject &o : data.orders.value(idOf(p["order_id"])))
                out.append(o);
        } else if (p.contains("id_from")) {
            // Paging by id, the starting time fixed: one element an order.
            const qint64 from = p.contains("date_confirmed_from") ? idOf(p["date_confirmed_from"]) : 0;
            const qint64 idFrom = idOf(p["id_from"]);
            // Here the map's ascending order_id decides the page, and only each order's first
            // element is sent.
            for (auto it = data.orders.begin(); it != data.orders.end() && out.size() < pageSize; ++it) {
                const QJsonObject &o = it.value().first();
                if (it.key() >= idFrom && idOf(o["date_confirmed"]) >= from && confirmedOrWanted(o, p))
                    out.append(o);
            }
        } else {
            // Paging as BaseLinker documents it: by date_confirmed, oldest
            // first, every element of an order, at most 100 elements a page;
            // the next page starts one second after the last order's time.
            const qint64 from = p.contains("date_confirmed_from") ? idOf(p["date_confirmed_from"]) : 0;
            // Orders qualify by the first element's date_confirmed and confirmed flag; equal times
            // are ordered by order_id.
            QList<std::pair<qint64, qint64>> byTime;   // (date_confirmed, order_id)
            for (auto it = data.orders.begin(); it != data.orders.end(); ++it) {
                const QJsonObject &o = it.value().first();
                if (idOf(o["date_confirmed"]) >= from && confirmedOrWanted(o, p))
                    byTime.append({idOf(o["date_confirmed"]), it.key()});
            }
            std::sort(byTime.begin(), byTime.end());
            // The page stops at 100 elements even inside an order: with 99 elements taken, a split
            // order adds only its first element.
            for (const auto &[time, id] : byTime) {
                for (const QJsonObject &element : data.orders.value(id)) {
                    if (out.size() >= pageSize)
                        break;
                    out.append(element);
                }
                if (out.size() >= pageSize)
                    break;
            }
        }
        r.body = json(QJsonObject{{"status", "SUCCESS"}, {"orders", out}});
        return r;
    }
    r.body = errorBody("ERROR_UNKNOWN_METHOD", QStringLiteral("An unknown method was called"));
    return r;
}
