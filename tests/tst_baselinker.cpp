// The BaseLinker client against the stand-in and the company database's
// logging functions: paging, every error text, the request limiter.
#include "TestSupport.h"
#include "LoopbackProxy.h"
#include "TestMain.h"
#include "core/invoices/InvoiceLog.h"

#include "StandInServer.h"
#include "core/baselinker/ApiReply.h"
#include "core/baselinker/RequestLimiter.h"
#include "core/baselinker/UnixTime.h"
#include "core/baselinker/BaseLinkerClient.h"
#include "core/common/AppError.h"
#include "core/db/Databases.h"
#include "core/login/Session.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <mutex>
#include <thread>

// Each test builds its own Fixture: a fresh company database from its template, a StandInServer
// started on construction, Databases from the test settings with the company connection moved to
// that database, the log writing into it, and a RequestLimiter.
class TestBaseLinker : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        // Calls limited to so many a window; none: no limit.
        explicit Fixture(StandInData data = StandInData::generate(3, 30, 20), int calls = 0, qint64 windowMs = 1000)
            : server(std::move(data)), databases(ts::settings()), log(databases.company), limiter(calls, windowMs)
        {
            // db is declared first among the members, so it already exists here, before server,
            // databases and log are built. The company connection is moved to it before the server
            // starts.
            ts::editSettings(databases.company, [&](ConnectionSettings &s) { s.database = db.name(); });
            server.start();
        }
        // Every client shares the fixture's limiter, so calls from several clients in one test
        // count against one limit. timeoutMs and deadlineMs are read when a client is made, so a
        // test sets them before calling.
        BaseLinkerClient client(const QString &withToken, const QString &url = {})
        {
            BaseLinkerOptions options = BaseLinkerOptions::limitedBy(&limiter);
            options.timeoutMs = timeoutMs;
            options.deadlineMs = deadlineMs;
            return BaseLinkerClient({url.isEmpty() ? server.url() : url, withToken}, options);
        }
        // Every invoice from a time on, each page into the log.
        void getInvoices(const QString &from, const QString &withToken = QStringLiteral("demo-token"), const QString &url = {})
        {
            // Each page's raw reply goes to the log as it arrives; logged() then counts what
            // landed in log_baselinker_fact.
            client(withToken, url).getInvoices(from, [this](const QString &reply) { log.logInvoicePage(reply); });
        }
        QString getOrder(const QString &orderId) { return client(token).getOrder(orderId); }
        int logged() { return ts::scalar(db.db(), QStringLiteral("select count(*) from log_baselinker_fact")).toInt(); }
        QString error(const std::function<void()> &f)
        {
            // Only an AppError becomes a message. An empty result means f finished without one,
            // and any other exception reaches the test framework.
            try { f(); } catch (const AppError &e) { return e.message(); }
            return {};
        }
        ts::TempDb db{QStringLiteral("nolvex_tpl_company")};
        StandInServer server;
        Databases databases;
        InvoiceLog log;
        RequestLimiter limiter;
        int timeoutMs = 30'000;
        int deadlineMs = 120'000;
        const QString token = QStringLiteral("demo-token");
    };

private slots:
    // A client made without the installation's limiter sends nothing: no
    // call may escape the request limit.
    void clientWithoutALimiterSendsNothing()
    {
        Fixture f;
        // Default options carry no limiter, so the call is refused before any request reaches the
        // server.
        BaseLinkerClient unlimited({f.server.url(), f.token}, BaseLinkerOptions());
        QCOMPARE(f.error([&] { unlimited.getOrder(QStringLiteral("1")); }),
                 QStringLiteral("Apelul BaseLinker nu are limita de cereri a instalarii; nu a fost trimis."));
        QCOMPARE(f.server.requests().size(), 0);
    }

    // A server that serves the same full page whatever id_from asks: the
    // paging stops at the second page instead of asking for ever.
    void pagingThatDoesNotMoveOnStops()
    {
        // With IgnoreStart the server answers every getInvoices with the same full page. The
        // callback throws after five pages only as a backstop; the test expects the client to stop
        // on its own after two.
        Fixture f(StandInData::generate(3, 250, 20));
        StandInServer::FaultRule same;
        same.method = QStringLiteral("getInvoices");
        same.fault = StandInServer::Fault::IgnoreStart;
        f.server.addFault(same);
        int pages = 0;
        const QString message = f.error([&] {
            f.client(f.token).getInvoices(QStringLiteral("1"), [&](const QString &) {
                if (++pages > 5)
                    throw AppError(QStringLiteral("pagini fara sfarsit"));
            });
        });
        QStringList asked;
        for (const auto &r : f.server.requests())
            asked << r.parameters;
        // On a mismatch the output shows the error, the number of pages and every parameter string
        // that was sent.
        QVERIFY2(message == QStringLiteral("(getInvoices) Raspunsul BaseLinker nu avanseaza: invoice_id lipsa sau repetat."),
                 qPrintable(QStringLiteral("%1 after %2 pages: %3").arg(message).arg(pages).arg(asked.join(QLatin1Char(' ')))));
        QCOMPARE(pages, 2);
    }

    // Checks the exact parameter text of both calls: date_from sent as a number with
    // get_external_invoices false, then getOrder sent as the getOrders method. The order id is the
    // first key of data generated with the same arguments as the fixture's default.
    void requestForm()
    {
        Fixture f;
        f.getInvoices(QStringLiteral("1700000000"));
        QString json;
        const auto order = StandInData::generate(3, 30, 20).orders.firstKey();
        json = f.getOrder(QString::number(order));
        const auto reqs = f.server.requests();
        QCOMPARE(reqs.size(), std::size_t(2));
        QCOMPARE(reqs[0].method, QStringLiteral("getInvoices"));
        QCOMPARE(reqs[0].parameters, QStringLiteral("{\"date_from\": 1700000000,\"get_external_invoices\": false}"));
        QCOMPARE(reqs[0].token, f.token);
        QCOMPARE(reqs[1].method, QStringLiteral("getOrders"));
        QCOMPARE(reqs[1].parameters, QStringLiteral("{\"order_id\": %1, \"include_custom_extra_fields\": true}").arg(order));
        QVERIFY(json.contains(QStringLiteral("\"order_id\":%1").arg(order)));
        // Only two requests went out, so the one getInvoices page carried all 30 logged invoices.
        QCOMPARE(f.logged(), 30);
    }

    // After a first full pass, a second pass from the same start makes a single getInvoices call
    // and logs nothing new.
    void firstPageAddingNothingMakesOneCall()
    {
        Fixture f;
        f.getInvoices(QStringLiteral("0"));
        f.server.clearRequests();
        f.getInvoices(QStringLiteral("0"));
        QCOMPARE(f.server.callCount(QStringLiteral("getInvoices")), 1);
        QCOMPARE(f.logged(), 30);
    }

    void busyDayIsTakenOverWhole()
    {
        // 2,000 invoices over a year, 250 of them on one day.
        Fixture f(StandInData::generate(11, 2000, 365, 40, 250));
        f.getInvoices(QStringLiteral("0"));
        QCOMPARE(f.logged(), 2000);
        // Twenty pages, plus one more call after the last full page.
        QCOMPARE(f.server.callCount(QStringLiteral("getInvoices")), 20 + 1);
        const auto reqs = f.server.requests();
        // The second call repeats date_from and adds id_from, so a day with more invoices than fit
        // on a page is taken whole.
        QVERIFY2(reqs[1].parameters.startsWith(QStringLiteral("{\"date_from\": 0,\"id_from\": ")), qPrintable(reqs[1].parameters));
        // A second call over a fully logged store pages through and adds nothing.
        f.getInvoices(QStringLiteral("0"));
        QCOMPARE(f.logged(), 2000);
        // The distinct id_doc count equals the row count, so no invoice was logged twice.
        QCOMPARE(ts::scalar(f.db.db(), QStringLiteral("select count(distinct id_doc) from log_baselinker_fact")).toInt(), 2000);
    }

    // status and reason shape the fault on the first call. For the Body rows, reason holds the
    // exact body the server sends.
    void errorTexts_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("message");   // exact, or prefix when ending in "…"
        using F = StandInServer::Fault;
        QTest::newRow("502") << "getInvoices" << int(F::Status) << 502 << "Bad Gateway" << "HTTP/1.1 502 Bad Gateway";
        QTest::newRow("500") << "getOrder" << int(F::Status) << 500 << "Internal Server Error" << "HTTP/1.1 500 Internal Server Error";
        QTest::newRow("404") << "getInvoices" << int(F::Status) << 404 << "Not Found"
                             << "(getInvoices) EROARE! StatusCode = 404, Content = <html><body>Not Found</body></html>";
        QTest::newRow("201") << "getOrder" << int(F::Status) << 201 << "Created"
                             << "(getOrder) EROARE! StatusCode = 201, Content = <html><body>Created</body></html>";
        QTest::newRow("html") << "getInvoices" << int(F::Html) << 0 << "" << "(getInvoices) Eroare la parsare Json";
        QTest::newRow("html order") << "getOrder" << int(F::Html) << 0 << "" << "(getOrder) Eroare la parsare Json";
        // A top-level array gives a typecast message without a method prefix, unlike malformed
        // text.
        QTest::newRow("array") << "getInvoices" << int(F::JsonArray) << 0 << "" << "Invalid class typecast";
        // Any JSON value other than an object, told apart from malformed text.
        for (const char *scalar : {"\"SUCCESS\"", "42", " -1.5e3 ", "true", "false", "null"})
            QTest::newRow(scalar) << "getOrder" << int(F::Body) << 0 << scalar << "Invalid class typecast";
        // Malformed text, the empty body included, always gives the method's parse error.
        for (const char *malformed : {"", "nul", "1 2", "\"open", "1,2", "{\"status\":", "]["})
            QTest::newRow(malformed) << "getInvoices" << int(F::Body) << 0 << malformed << "(getInvoices) Eroare la parsare Json";
        QTest::newRow("invalid utf-8") << "getOrder" << int(F::InvalidUtf8) << 0 << "" << "(getOrder) Eroare la parsare Json";
        QTest::newRow("huge") << "getInvoices" << int(F::Huge) << 0 << "" << "Raspunsul BaseLinker depaseste 32 MB; nu a fost preluat.";
        QTest::newRow("deep nesting") << "getInvoices" << int(F::Deep) << 0 << "" << "(getInvoices) Eroare la parsare Json";
        QTest::newRow("error status, invoices") << "getInvoices" << int(F::Error) << 0 << ""
            << "(getInvoices) EROARE! Content = {\"error_code\":\"ERROR_UNKNOWN\",\"error_message\":\"Internal error, try again later\",\"status\":\"ERROR\"}";
        QTest::newRow("error status, order") << "getOrder" << int(F::Error) << 0 << ""
            << "(getOrder) EROARE! Content = {\"error_code\":\"ERROR_UNKNOWN\",\"error_message\":\"Internal error, try again later\",\"status\":\"ERROR\"}";
    }

    // getOrder is served by the getOrders method, so the fault is set on that name and applies to
    // the first call. A failed call must leave log_baselinker_fact empty.
    void errorTexts()
    {
        QFETCH(QString, op);
        QFETCH(int, fault);
        QFETCH(int, status);
        QFETCH(QString, reason);
        QFETCH(QString, message);
        Fixture f;
        const QString method = op == QLatin1String("getOrder") ? QStringLiteral("getOrders") : op;
        f.server.addFault(method, 1, StandInServer::Fault(fault), status, reason, 0);
        const QString got = f.error([&] {
            QString json = QStringLiteral("stale");
            if (op == QLatin1String("getOrder")) {
                json = f.getOrder(QStringLiteral("41000001"));
            } else {
                f.getInvoices(QStringLiteral("0"));
            }
        });
        QCOMPARE(got, message);
        QCOMPARE(f.logged(), 0);
    }

    void statusLineAsSent_data()
    {
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<QString>("message");
        QTest::newRow("with reason") << QByteArray("HTTP/1.1 503 Service Unavailable") << "HTTP/1.1 503 Service Unavailable";
        QTest::newRow("empty reason") << QByteArray("HTTP/1.1 502 ") << "HTTP/1.1 502";
        QTest::newRow("no reason") << QByteArray("HTTP/1.1 599") << "HTTP/1.1 599";
    }
    // A raw QTcpServer writes the status line byte for byte, followed by an empty body. In the
    // expected texts, a trailing space after the code does not appear in the message.
    void statusLineAsSent()
    {
        QFETCH(QByteArray, statusLine);
        QFETCH(QString, message);
        // A server that writes its status line exactly so.
        QTcpServer raw;
        QVERIFY(raw.listen(QHostAddress::LocalHost));
        connect(&raw, &QTcpServer::newConnection, &raw, [&] {
            QTcpSocket *s = raw.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [s, statusLine] {
                s->readAll();
                s->write(statusLine + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                s->disconnectFromHost();
            });
        });
        Fixture f;
        // A loopback plain-http URL gets past the address check, which lets this server speak HTTP
        // without TLS.
        const QString got = f.error([&] { f.getInvoices(QStringLiteral("0"), f.token, QStringLiteral("http://127.0.0.1:%1/").arg(raw.serverPort())); });
        QCOMPARE(got, message);
    }

    // A redirect is a status like any other: the host it names never sees
    // the token or the request.
    void redirectsAreNotFollowed_data()
    {
        QTest::addColumn<int>("status");
        for (int status : {301, 302, 307, 308})
            QTest::addRow("%d", status) << status;
    }
    // The redirect fault points at a second running server. The error quotes the status with the
    // body moved, and the second server receives no request.
    void redirectsAreNotFollowed()
    {
        QFETCH(int, status);
        Fixture f;
        StandInServer elsewhere(StandInData::generate(3, 30, 20));
        QVERIFY(elsewhere.start() > 0);
        f.server.addFault(QStringLiteral("getInvoices"), 1, StandInServer::Fault::Redirect, status, elsewhere.url());
        QCOMPARE(f.error([&] { f.getInvoices(QStringLiteral("0")); }),
                 QStringLiteral("(getInvoices) EROARE! StatusCode = %1, Content = moved").arg(status));
        QCOMPARE(elsewhere.requests().size(), std::size_t(0));
        QCOMPARE(f.logged(), 0);
    }

    void tokenOnlyOverTls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("plain http") << "http://api.baselinker.com/connector.php";
        QTest::newRow("private address") << "http://10.0.0.1/connector.php";
        QTest::newRow("other scheme") << "ftp://127.0.0.1/connector.php";
        QTest::newRow("no scheme") << "api.baselinker.com/connector.php";
        QTest::newRow("empty") << "";
    }
    void tokenOnlyOverTls()
    {
        QFETCH(QString, url);
        Fixture f;
        // An empty URL is passed as a single space, because an empty one makes client() use the
        // server's own URL.
        const QString got = f.error([&] { f.client(f.token, url.isEmpty() ? QStringLiteral(" ") : url).getOrder(QStringLiteral("1")); });
        QVERIFY2(got.startsWith(QStringLiteral("Adresa base_url din config_baselinker trebuie sa inceapa cu https://")), qPrintable(got));
        // The refusal must not quote the token.
        QVERIFY(!got.contains(f.token));
    }

    // The reply comes slowly but steadily, so the 500 ms per-read timeout never fires and only the
    // 1500 ms deadline ends it; the message gives the deadline as 1.5 seconds.
    void replyThatTricklesIsCutAtTheDeadline()
    {
        Fixture f;
        f.timeoutMs = 500;      // every byte comes well within it
        f.deadlineMs = 1500;
        f.server.addFault(QStringLiteral("getOrders"), 1, StandInServer::Fault::Drip, 0, QString(), 50);
        const QString got = f.error([&] { f.getOrder(QString::number(StandInData::generate(3, 30, 20).orders.firstKey())); });
        QVERIFY2(got.startsWith(QStringLiteral("BaseLinker nu a terminat raspunsul in 1.5 secunde")), qPrintable(got));
    }

    void badTokenIsAnErrorNotSuccess()
    {
        Fixture f;
        const QString got = f.error([&] { f.getInvoices(QStringLiteral("0"), QStringLiteral("gresit")); });
        QVERIFY2(got.startsWith(QStringLiteral("(getInvoices) EROARE! Content = ")), qPrintable(got));
        QVERIFY(got.contains(QStringLiteral("ERROR_BAD_TOKEN")));
        QVERIFY(!got.contains(QStringLiteral("gresit")));   // the token itself is never shown

        // A token that would break the request's header is refused before sending.
        f.server.clearRequests();
        // A CR LF in the token is refused before sending, and the server sees no request at all.
        QCOMPARE(f.error([&] { f.getInvoices(QStringLiteral("0"), QStringLiteral("abc\r\nX-Evil: 1")); }),
                 QStringLiteral("Tokenul din config_baselinker contine caractere nepermise."));
        QCOMPARE(f.server.requests().size(), std::size_t(0));
    }

    void orderIdMustBeDigits_data()
    {
        QTest::addColumn<QString>("orderId");
        QTest::newRow("json injection") << "1, \"order_id\": 2";
        QTest::newRow("negative") << "-5";
        QTest::newRow("empty") << "";
        QTest::newRow("text") << "abc";
        QTest::newRow("fraction") << "12.5";
    }
    // Each non-digit id is refused before sending: json stays empty and the server is untouched.
    // The first row would otherwise add a second order_id key to the parameters.
    void orderIdMustBeDigits()
    {
        QFETCH(QString, orderId);
        Fixture f;
        QString json;
        const QString got = f.error([&] { json = f.getOrder(orderId); });
        QVERIFY2(got.startsWith(QStringLiteral("(getOrder) order_id nu este un numar")), qPrintable(got));
        QCOMPARE(json, QString());
        QCOMPARE(f.server.requests().size(), std::size_t(0));
    }

    // The two leading zeros are dropped, and the parameter carries the plain number, since a JSON
    // number cannot start with zeros.
    void storedOrderIdWithLeadingZerosGoesOutAsANumber()
    {
        Fixture f;
        const qint64 order = StandInData::generate(3, 30, 20).orders.firstKey();
        QString json;
        json = f.getOrder(QStringLiteral("00") + QString::number(order));
        QCOMPARE(f.server.requests().back().parameters, QStringLiteral("{\"order_id\": %1, \"include_custom_extra_fields\": true}").arg(order));
        QVERIFY(json.contains(QString::number(order)));
    }

    // The third getInvoices call fails with 503 after two pages were logged, so 200 of the 350
    // invoices stay. A rerun without faults brings the total to 350, with nothing logged twice.
    void earlierPagesStayLoggedWhenALaterOneFails()
    {
        Fixture f(StandInData::generate(9, 350, 30));
        f.server.addFault(QStringLiteral("getInvoices"), 3, StandInServer::Fault::Status, 503, QStringLiteral("Service Unavailable"));
        QCOMPARE(f.error([&] { f.getInvoices(QStringLiteral("0")); }),
                 QStringLiteral("HTTP/1.1 503 Service Unavailable"));
        QCOMPARE(f.logged(), 200);
        f.server.clearFaults();
        f.getInvoices(QStringLiteral("0"));
        QCOMPARE(f.logged(), 350);
    }

    // A reply held back past the 300 ms timeout gives a message that names 0.3 seconds.
    void timeoutAndRefusedConnection()
    {
        Fixture f;
        f.timeoutMs = 300;
        f.server.addFault(QStringLiteral("getInvoices"), 1, StandInServer::Fault::Delay, 0, QString(), 1500);
        const QString timedOut = f.error([&] { f.getInvoices(QStringLiteral("0")); });
        QVERIFY2(timedOut.startsWith(QStringLiteral("BaseLinker nu a raspuns in 0.3 secunde")), qPrintable(timedOut));

        // A port is taken from a listener that is then closed, so the connection to it is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 closedPort = probe.serverPort();
        probe.close();
        const QString refused = f.error([&] {
            f.getInvoices(QStringLiteral("0"), f.token, QStringLiteral("http://127.0.0.1:%1/connector.php").arg(closedPort));
        });
        QVERIFY2(refused.contains(QStringLiteral("refused"), Qt::CaseInsensitive), qPrintable(refused));

        // A truncated reply must fail, but not with the texts of a status error or an ERROR reply.
        f.server.addFault(QStringLiteral("getOrders"), 1, StandInServer::Fault::Truncated);
        QString json;
        const QString truncated = f.error([&] { json = f.getOrder(QStringLiteral("41000001")); });
        QVERIFY2(!truncated.isEmpty() && !truncated.startsWith(QStringLiteral("(getOrder) EROARE")), qPrintable(truncated));
    }

    // The server blocks when it sees more than 100 calls in 1.5 s. The 150 calls, paced by a
    // limiter of the same size, must never trip it.
    void limiterKeepsBurstUnderTheServersLimit()
    {
        // The real limit is 100 a minute; here both sides use 100 per 1.5 s.
        Fixture f(StandInData::generate(3, 30, 20), 100, 1500);
        f.server.setRateLimit(100, 1500, 60'000);
        QString json;
        const qint64 order = StandInData::generate(3, 30, 20).orders.firstKey();
        // An error fails this test alone, not the whole program.
        const QString error = f.error([&] {
            for (int i = 0; i < 150; ++i)
                json = f.getOrder(QString::number(order));
        });
        QCOMPARE(error, QString());
        QVERIFY(!f.server.wasBlocked());
    }

    // A connection cut after the shop got the call and before its answer:
    // Qt sends the call again by itself. The limit counts every call that
    // went out, as the shop counts them.
    void callSentAgainByQtIsCounted()
    {
        // A limit of two calls a minute. After the proxy cuts the first attempt and Qt sends it
        // again, the server has seen two calls, and the limiter must demand a wait before one
        // more.
        Fixture f(StandInData::generate(3, 30, 20), 2, RequestLimiter::minuteMs);
        LoopbackProxy proxy(QStringLiteral("127.0.0.1"), QUrl(f.server.url()).port());
        proxy.cutAfter("getOrderStatusList");
        QUrl url(f.server.url());
        url.setPort(proxy.port());
        const QString error = f.error([&] { f.client(f.token, url.toString()).getOrderStatusList(); });
        QVERIFY(proxy.cut());
        QCOMPARE(f.server.callCount(QStringLiteral("getOrderStatusList")), 2);
        QVERIFY2(f.limiter.timeFor(1) > 0, "the limit counted one call of two");
    }

    // A reply whose connection closes before the body its Content-Length
    // promised, the bytes that came reading as a whole reply: an error,
    // never that shorter reply taken as the shop's.
    void replyShorterThanPromisedIsAnError_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("close");
        const QByteArray body = "{\"status\":\"SUCCESS\",\"statuses\":[]}";
        // HTTP/1.0 promising 400 bytes and sending a shorter body, after which the server closes
        // the connection.
        QTest::newRow("connection closed inside the body")
            << "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 400\r\n\r\n" + body << true;
        // Chunks that end well, under a length they do not reach: the two
        // framings disagree, and what came is not known to be the reply.
        QTest::newRow("chunks under a longer length")
            << "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 400\r\nTransfer-Encoding: chunked\r\n\r\n"
                   + QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n"
            << false;
    }
    void replyShorterThanPromisedIsAnError()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, close);
        Fixture f;
        QTcpServer shop;
        QVERIFY(shop.listen(QHostAddress::LocalHost));
        // The reply is written only once a read holds the getOrderStatusList request; earlier
        // reads are ignored.
        connect(&shop, &QTcpServer::newConnection, &shop, [&shop, reply, close] {
            QTcpSocket *s = shop.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [s, reply, close] {
                if (!s->readAll().contains("getOrderStatusList"))
                    return;
                s->write(reply);
                s->flush();
                if (close)
                    s->disconnectFromHost();
            });
        });
        const QString error = f.error([&] {
            f.client(f.token, QStringLiteral("http://127.0.0.1:%1/connector.php").arg(shop.serverPort())).getOrderStatusList();
        });
        QVERIFY2(!error.isEmpty(), "a reply cut short was taken whole");
    }

    // A reply of megabytes is quoted by its first few kilobytes, with the
    // count of bytes left out: shown in a box or the journal at once.
    void longRepliesAreQuotedShort_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("lead");
        // Letters at random: a body that compresses well would be refused
        // as a decompression bomb before its size is looked at.
        QByteArray huge(2 * 1024 * 1024, Qt::Uninitialized);
        quint32 seed = 7;
        for (char &c : huge)
            c = char('a' + (seed = seed * 1103515245 + 12345) % 26);
        QTest::newRow("404 of 2 MB") << int(StandInServer::Fault::Status) << huge
                                      << "(getOrder) EROARE! StatusCode = 404, Content = <html><body>" + QString::fromLatin1(huge.left(20));
        QTest::newRow("ERROR of 1 MB")
            << int(StandInServer::Fault::Body)
            << "{\"status\":\"ERROR\",\"error_code\":\"ERROR_X\",\"error_message\":\"" + QByteArray(1024 * 1024, 'y') + "\"}"
            << "(getOrder) EROARE! Content = {\"status\":\"ERROR\",\"error_code\":\"ERROR_X\",\"error_message\":\"yyy";
    }
    void longRepliesAreQuotedShort()
    {
        QFETCH(int, fault);
        QFETCH(QByteArray, body);
        QFETCH(QString, lead);
        Fixture f;
        f.server.addFault(StandInServer::FaultRule{QStringLiteral("getOrders"), 1, StandInServer::Fault(fault), 404,
                                                   QString::fromLatin1(body), 0, {}});
        const QString message = f.error([&] { f.getOrder(QStringLiteral("41000001")); });
        QVERIFY2(message.startsWith(lead), qPrintable(message.left(200)));
        // The Status fault wraps the body in <html><body> and </body></html>, which adds 26 bytes,
        // so the count of bytes left out is taken from what was actually sent.
        const qsizetype sent = fault == int(StandInServer::Fault::Status) ? body.size() + 26 : body.size();   // <html><body>...</body></html>
        const QString tail = QStringLiteral(" ... (inca %1 octeti din raspuns nu sunt aratati)").arg(sent - quotedChars);
        QVERIFY2(message.endsWith(tail), qPrintable(message.right(200)));
        // The whole message stays within 200 characters beyond the quoted part.
        QVERIFY(message.size() < quotedChars + 200);
    }

    // The database takes ids as the client does: whole numbers from 0 to 2^53.
    void databaseIdsAsTheClient()
    {
        // Numbers or numeric strings, with surrounding spaces trimmed, from 0 up to 2^53 =
        // 9007199254740992 give the id. Anything larger, fractional, negative, in exponent form,
        // textual or not a scalar gives null.
        ts::TempDb db(QStringLiteral("nolvex_tpl_company"));
        const QList<QPair<const char *, QVariant>> cases{
            {"7000001", 7000001}, {"\"7000001\"", 7000001}, {"\" 42 \"", 42}, {"9007199254740992", 9007199254740992LL},
            {"9007199254740993", {}}, {"\"9223372036854775807\"", {}}, {"1e300", {}}, {"12.5", {}}, {"-3", {}},
            {"\"-3\"", {}}, {"\"12a\"", {}}, {"null", {}}, {"{}", {}}};
        for (const auto &[json, expected] : cases) {
            const QVariant got = ts::scalar(db.db(), QStringLiteral("select o_baselinker_json_bigint(?::json)"), {QString::fromLatin1(json)});
            // A null must meet a null, and a value must match exactly.
            QVERIFY2(got.isNull() == expected.isNull() && (got.isNull() || got.toLongLong() == expected.toLongLong()),
                     qPrintable(QStringLiteral("%1 -> %2").arg(QString::fromLatin1(json), got.toString())));
        }
    }

    // An ERROR reply inserts nothing. A SUCCESS page inserts its two invoices, whose ids may be a
    // string or a number, and the same page again inserts none. Invoice 15 is stored with type
    // FactCI and its number, and its raw json keeps order_id.
    void loggingFunctionsRules()
    {
        ts::TempDb db(QStringLiteral("nolvex_tpl_company"));
        auto logIns = [&](const QString &json) {
            return ts::scalar(db.db(), QStringLiteral("select o_baselinker_fact_log_ins(?)"), {json}).toInt();
        };
        QCOMPARE(logIns(QStringLiteral("{\"status\":\"ERROR\",\"error_code\":\"ERROR_BAD_TOKEN\"}")), 0);
        const QString reply = QStringLiteral(
            "{\"status\":\"SUCCESS\",\"invoices\":[{\"invoice_id\":\"15\",\"order_id\":7,\"number\":\"FV 1/2026\",\"date_add\":\"1774735200\"},"
            "{\"invoice_id\":16,\"number\":\"FV 2/2026 lung de tot peste 15\",\"date_add\":1774818000}]}");
        QCOMPARE(logIns(reply), 2);
        QCOMPARE(logIns(reply), 0);
        QCOMPARE(ts::scalar(db.db(), QStringLiteral("select json_doc_tip || '|' || json_doc_nr from log_baselinker_fact where id_doc = 15")).toString(),
                 QStringLiteral("FactCI|FV 1/2026"));
        QCOMPARE(ts::scalar(db.db(), QStringLiteral("select json_doc::json->>'order_id' from log_baselinker_fact where id_doc = 15")).toString(),
                 QStringLiteral("7"));
    }

    // Invoice 1 has no json_cmd_c, while invoice 2 has an order with both a person and a company
    // name. The checks refuse an unknown id, an invoice without an order and an unknown operator,
    // in that order. A valid call then makes a doc row whose partener is the invoice_company, and
    // repeating that call is refused.
    void treskInsRefusals()
    {
        ts::Company c;
        QSqlDatabase db = c.company.db();
        TS_EXEC(db, "insert into log_baselinker_fact (id_doc, json_doc, json_doc_date, json_doc_tip, json_doc_nr) values "
                    "(1, '{\"invoice_fullname\":\"Ana Pop\"}', '2026-04-02', 'FactCI', 'FV 1'),"
                    "(2, '{\"invoice_fullname\":\"Ana Pop\",\"invoice_company\":\"Alfa SRL\"}', '2026-04-02', 'FactCI', 'FV 2')");
        TS_EXEC(db, "update log_baselinker_fact set json_cmd_c = '{\"status\":\"SUCCESS\",\"orders\":[{\"order_source\":\"personal\"}]}' where id_doc = 2");
        auto refusal = [&](qint64 id, const QString &op) {
            QString e;
            // The refusal is read from exec's error text; an empty string means the function ran.
            ts::exec(db, QStringLiteral("select * from o_baselinker_fact_tresk_ins(?, ?)"), {id, op}, &e);
            return e;
        };
        QVERIFY(refusal(99, c.user).contains(QStringLiteral("nu exista in log_baselinker_fact")));
        QVERIFY(refusal(1, c.user).contains(QStringLiteral("nu are comanda preluata")));
        QVERIFY(refusal(2, QStringLiteral("nimeni")).contains(QStringLiteral("Operatorul nimeni nu exista")));
        QCOMPARE(refusal(2, c.user), QString());
        QCOMPARE(ts::scalar(db, QStringLiteral("select partener || '|' || emitent from doc")).toString(), QStringLiteral("Alfa SRL|") + c.user);
        QVERIFY(refusal(2, c.user).contains(QStringLiteral("exista deja in TRESK")));
    }
};

NOLVEX_TEST_MAIN(TestBaseLinker)
#include "tst_baselinker.moc"
