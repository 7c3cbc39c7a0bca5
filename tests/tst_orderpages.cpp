// Orders in pages, a run the operator watches and stops, a short token block
// waited out, and closing the program during a run.
#include "RunFixture.h"
#include "InvoiceWindowParts.h"
#include "TestMain.h"

#include "app/MainWindow.h"
#include "core/baselinker/ApiReply.h"
#include "core/baselinker/UnixTime.h"
#include "gui/common/FilterTableHeader.h"
#include "gui/invoices/InvoiceListModel.h"
#include "gui/login/LoginDialog.h"

#include <QDateEdit>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLineEdit>
#include <QAbstractButton>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QRegularExpression>
#include <QtTest>

class TestOrderPages : public QObject
{
    Q_OBJECT

    static int pendingCount(RunFixture &f)
    {
        return f.count("select count(*) from log_baselinker_fact where json_cmd_c is null and json_doc::json->>'order_id' is not null");
    }

    // Every logged invoice with an order holds exactly what a call for that
    // order alone returns (all its elements, as the stand-in sends them).
    // The getOrders calls of the last run: pages, and orders asked for alone.
    static std::pair<int, int> orderCalls(const RunFixture &f)
    {
        int pages = 0, single = 0;
        for (const auto &r : f.server.requests()) {
            if (r.method != QLatin1String("getOrders"))
                continue;
            (r.parameters.contains(QLatin1String("order_id")) ? single : pages) += 1;
        }
        return {pages, single};
    }

    static void verifyEachInvoiceHoldsItsOwnOrder(RunFixture &f)
    {
        QSqlQuery q(f.db.db());
        QVERIFY(q.exec(QStringLiteral("select json_doc::json->>'order_id', json_cmd_c from log_baselinker_fact "
                                      "where json_doc::json->>'order_id' is not null")));
        int checked = 0;
        while (q.next()) {
            const qint64 orderId = q.value(0).toLongLong();
            QJsonArray expected;
            for (const QJsonObject &element : f.data.orders.value(orderId))
                expected.append(element);
            const QJsonObject stored = QJsonDocument::fromJson(q.value(1).toString().toUtf8()).object();
            QVERIFY2(stored.value("status").toString() == QLatin1String("SUCCESS") && stored.value("orders").toArray() == expected,
                     qPrintable(QStringLiteral("order %1: %2").arg(orderId).arg(q.value(1).toString().left(200))));
            ++checked;
        }
        QVERIFY(checked > 0);
    }

private slots:
    void init() { m_home = std::make_unique<ts::HomeDataFolder>(); }

    // 400 invoices over 90 days. Among their orders: some unconfirmed, some
    // confirmed long before their invoice, six confirmed in the same second
    // where the first page ends, some with ids as text.
    void pagesServeEveryPendingInvoice()
    {
        StandInData d = StandInData::generate(17, 400, 90);
        QList<qint64> byTime = d.orders.keys();   // ids grow with time
        QSet<qint64> alone;                       // orders the pages cannot bring
        for (int k = 10; k < 14; ++k) {
            for (QJsonObject &e : d.orders[byTime[k]]) {
                e["confirmed"] = false;
                e["date_confirmed"] = 0;
            }
            alone.insert(byTime[k]);
        }
        for (int k = 200; k < 203; ++k) {
            for (QJsonObject &e : d.orders[byTime[k]])
                e["date_confirmed"] = jsonId(e["date_confirmed"]) - 200 * 86400;
            alone.insert(byTime[k]);
        }
        // Six orders share one second, inside which the first page (100
        // elements; some orders have two) ends.
        int elements = 0, boundary = 0;
        for (int k = 0; k < byTime.size() && elements < 100; ++k)
            if (!alone.contains(byTime[k]))
                elements += int(d.orders[byTime[k]].size()), boundary = k;
        const qint64 sameSecond = jsonId(d.orders[byTime[boundary - 3]].first()["date_confirmed"]);
        for (int k = boundary - 3; k < boundary + 3; ++k)
            for (QJsonObject &e : d.orders[byTime[k]])
                e["date_confirmed"] = sameSecond;
        for (int k = 300; k < 320; ++k)
            for (QJsonObject &e : d.orders[byTime[k]])
                e["order_id"] = QString::number(byTime[k]);
        RunFixture f(d);
        f.configure();
        QCOMPARE(f.run(), QString());
        QCOMPARE(pendingCount(f), 0);
        verifyEachInvoiceHoldsItsOwnOrder(f);

        int pages = 0;
        QList<qint64> single;
        for (const auto &r : f.server.requests()) {
            if (r.method != QLatin1String("getOrders"))
                continue;
            const QJsonObject p = QJsonDocument::fromJson(r.parameters.toUtf8()).object();
            if (p.contains("order_id"))
                single.append(jsonId(p["order_id"]));
            else
                ++pages;
        }
        // No order asked for twice; alone exactly those the pages cannot
        // bring: the orders sharing the second at the first page's end come
        // whole with the next page.
        QCOMPARE(QSet<qint64>(single.begin(), single.end()).size(), single.size());
        QCOMPARE(QSet<qint64>(single.begin(), single.end()), alone);
        QVERIFY2(pages >= 4 && pages <= 7, qPrintable(QString::number(pages)));
        const int withOrder = f.count("select count(*) from log_baselinker_fact where json_doc::json->>'order_id' is not null");
        QCOMPARE(f.server.callCount(QStringLiteral("getOrders")), pages + int(single.size()));
        QVERIFY(pages + single.size() < withOrder / 10);
        // The first page starts the margin before the earliest pending invoice.
        const QDate earliest = ts::scalar(f.db.db(), QStringLiteral("select min(json_doc_date) from log_baselinker_fact "
                                                                   "where json_doc::json->>'order_id' is not null")).toDate();
        const auto requests = f.server.requests();
        const auto firstPage = std::find_if(requests.begin(), requests.end(), [](const auto &r) {
            return r.method == QLatin1String("getOrders") && r.parameters.contains(QLatin1String("date_confirmed_from"));
        });
        QCOMPARE(firstPage->parameters, QStringLiteral("{\"date_confirmed_from\": %1,\"get_unconfirmed_orders\": false,"
                                                       "\"include_custom_extra_fields\": true}")
                                            .arg(unixTime(earliest.addDays(-RetrievalPolicy().ordersMarginDays))));
        // The first page ended inside the shared second; the next began at it.
        const auto secondPage = std::find_if(firstPage + 1, requests.end(), [](const auto &r) {
            return r.method == QLatin1String("getOrders") && r.parameters.contains(QLatin1String("date_confirmed_from"));
        });
        QVERIFY(secondPage->parameters.startsWith(QStringLiteral("{\"date_confirmed_from\": %1,").arg(sameSecond)));
    }

    // Few pending orders are asked for one by one; an ERROR page ends the
    // phase with its message, and the next run completes.
    void fewOrdersAloneAndAnErrorPage()
    {
        RunFixture f(StandInData::generate(9, 3, 10));
        f.configure();
        QCOMPARE(f.run(), QString());
        QCOMPARE(f.server.callCount(QStringLiteral("getOrders")), 3 - f.count("select count(*) from log_baselinker_fact where json_doc::json->>'order_id' is null"));

        RunFixture g(StandInData::generate(9, 150, 30));
        g.configure();
        g.server.addFault(QStringLiteral("getOrders"), 1, StandInServer::Fault::Error);
        QCOMPARE(g.run(), QString());
        const QStringList j = g.journal();
        QVERIFY2(j.filter(QStringLiteral("Eroare preluare comenzi. (getOrders) EROARE! Content = ")).size() == 1, qPrintable(j.join('\n')));
        QVERIFY(j.filter(QStringLiteral("comenzi ramase se preiau la urmatoarea preluare.")).size() == 1);
        QVERIFY2(RunFixture::ordersPhaseEnded(j), qPrintable(j.join(QLatin1Char(10))));
        QCOMPARE(g.server.callCount(QStringLiteral("getOrders")), 1);
        g.server.clearFaults();
        QCOMPARE(g.run(), QString());
        QCOMPARE(pendingCount(g), 0);
    }

    // The stop button ends a run after the call in progress, in either
    // phase; what was stored stays, and the next run completes the log.
    void stopInEachPhase_data()
    {
        QTest::addColumn<QString>("method");
        QTest::newRow("invoices") << "getInvoices";
        QTest::newRow("orders") << "getOrders";
    }
    void stopInEachPhase()
    {
        QFETCH(QString, method);
        RunFixture f(StandInData::generate(31, 230, 60), RunFixture::oneByOne());
        f.configure();
        // Well within the second a call in flight may still take after a stop.
        f.server.addFault(method, 2, StandInServer::Fault::Delay, 0, QString(), 300);
        // Stop while the second call of the phase is on its way.
        bool busyMeanwhile = false;
        QString progressAtStop;
        QTimer stopper;
        connect(&stopper, &QTimer::timeout, [&] {
            // The second call on its way and the progress of the first
            // page on screen (on a loaded machine the window may show it
            // after the call has gone out).
            if (f.server.callCount(method) < 2 || parts(f.w).progressBar()->format().isEmpty())
                return;
            stopper.stop();
            busyMeanwhile = f.w.isBusy() && !parts(f.w).retrieveButton()->isEnabled() && parts(f.w).progressBar()->format().size() > 0;
            progressAtStop = parts(f.w).progressBar()->format();
            QTest::mouseClick(parts(f.w).stopButton(), Qt::LeftButton);
        });
        stopper.start(20);
        QCOMPARE(f.run(), QString());
        QVERIFY(busyMeanwhile);
        const QStringList j = f.journal();
        // The stop, then how far the run got.
        QVERIFY2(j[j.size() - 2].startsWith(QStringLiteral("Preluare oprita de operator ( ")), qPrintable(j.join('\n')));
        QCOMPARE(j.last(), method == QLatin1String("getInvoices")
                               ? QStringLiteral("Pana la oprire s-au salvat 1 pagina de facturi (100 facturi noi) si 0 comenzi.")
                               : QStringLiteral("Pana la oprire s-au salvat 3 pagini de facturi (230 facturi noi) si 1 comanda."));
        QVERIFY(!f.w.isBusy());
        QVERIFY(parts(f.w).retrieveButton()->isEnabled());
        QVERIFY(!parts(f.w).stopButton()->isEnabled());
        QVERIFY(f.w.listOpen());
        if (method == QLatin1String("getInvoices")) {
            // The page in flight is not stored: no statement starts after a stop.
            QCOMPARE(f.count("select count(*) from log_baselinker_fact"), 100);
            QCOMPARE(progressAtStop, QStringLiteral("Facturi: 100"));            // invoices, not pages
            QCOMPARE(f.server.callCount(QStringLiteral("getOrders")), 0);
        } else {
            QCOMPARE(f.server.callCount(QStringLiteral("getOrders")), 2);
            QCOMPARE(f.count("select count(*) from log_baselinker_fact where json_cmd_c is not null"), 1);
        }
        f.server.clearFaults();
        QCOMPARE(f.run(), QString());
        QCOMPARE(f.count("select count(*) from log_baselinker_fact"), 230);
        QCOMPARE(pendingCount(f), 0);
    }

    void stopImportAll()
    {
        RunFixture f(StandInData::generate(4, 20, 10));
        f.configure();
        QCOMPARE(f.run(), QString());
        TS_EXEC(f.db.db(), "insert into emitent (emitent, operator_parola, eu_punct_lucru) values ('op', 'x', 'PL1')");
        f.session.user = QStringLiteral("op");
        parts(f.w).startDateEdit()->setDate(QDate::currentDate().addDays(-30));
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        int steps = 0;
        bool stopAnswered = false;
        ts::StepProbe &probe = f.probe;
        probe.step = [&](qint64) {
            if (++steps == 2) {
                QTest::mouseClick(parts(f.w).stopButton(), Qt::LeftButton);
                // Answered at once: the button goes off, the bar says why.
                stopAnswered = !parts(f.w).stopButton()->isEnabled()
                    && parts(f.w).progressBar()->format() == QLatin1String("Se opreste dupa apelul in curs...");
            }
        };
        QCOMPARE(f.clickImportAll(), QString());
        QCOMPARE(steps, 2);
        QVERIFY(stopAnswered);
        QCOMPARE(f.count("select count(*) from doc"), 2);
        const QStringList j = f.journal();
        QVERIFY(j[j.size() - 2].startsWith(QStringLiteral("Import oprit de operator ( ")));
        QVERIFY2(j.last().startsWith(QStringLiteral("Import in TRESK: 2 importate, 0 refuzate, 0 aveau deja document, in ")),
                 qPrintable(j.last()));
        QVERIFY(parts(f.w).importAllButton()->isEnabled());
    }

    // A token blocked for a short while is waited out with a countdown; a
    // longer block ends the phase as before.
    void blockedTokenWaits_data()
    {
        QTest::addColumn<int>("waitMaxMs");
        QTest::addColumn<bool>("waited");
        QTest::newRow("short block") << 10'000 << true;
        QTest::newRow("longer than the run waits") << 500 << false;
    }
    void blockedTokenWaits()
    {
        QFETCH(int, waitMaxMs);
        QFETCH(bool, waited);
        RetrievalPolicy policy = RunFixture::oneByOne();
        policy.blockWaitMaxMs = waitMaxMs;
        RunFixture f(StandInData::generate(4, 20, 10), policy);
        f.configure();
        f.server.addFault(QStringLiteral("getOrders"), 2, StandInServer::Fault::BlockedFor, 0, QString(), 1200);
        QStringList countdown;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, [&] {
            const QString shown = parts(f.w).progressBar()->format();
            if (shown.startsWith(QStringLiteral("Token blocat, se reia in ")) && !countdown.contains(shown))
                countdown << shown;
        });
        sampler.start(50);
        QCOMPARE(f.run(), QString());
        const QStringList j = f.journal();
        const int orders = f.count("select count(*) from log_baselinker_fact where json_doc::json->>'order_id' is not null");
        if (waited) {
            // Second by second.
            QVERIFY2(countdown.size() >= 2, qPrintable(countdown.join('\n')));
            QCOMPARE(j.filter(QStringLiteral("Token BaseLinker blocat pana la ")).size(), 1);
            QCOMPARE(j.filter(QStringLiteral("Eroare")), QStringList());
            QCOMPARE(pendingCount(f), 0);
            QCOMPARE(f.server.callCount(QStringLiteral("getOrders")), orders + 1);
        } else {
            QVERIFY(j.contains(QStringLiteral("Token BaseLinker blocat: cele %1 comenzi ramase se preiau la urmatoarea preluare.").arg(orders - 2)));
            QCOMPARE(pendingCount(f), orders - 1);
        }
    }

    // Closing the main window, or the invoice window alone, during a run
    // asks first, stops the run, and closes once it has ended; a run that
    // ended while the question was open leaves nothing to stop: "Da" closes.
    void closingDuringARun_data()
    {
        QTest::addColumn<bool>("invoiceWindow");
        QTest::addColumn<bool>("endedWhileAsked");
        QTest::newRow("the main window") << false << false;
        QTest::newRow("the invoice window alone") << true << false;
        QTest::newRow("the main window, the run ended while asked") << false << true;
        QTest::newRow("the invoice window, the run ended while asked") << true << true;
    }
    void closingDuringARun()
    {
        QFETCH(bool, invoiceWindow);
        QFETCH(bool, endedWhileAsked);
        RunFixture f(StandInData::generate(31, 230, 60));
        f.configure();
        // Well within the second a call in flight may still take after a stop.
        f.server.addFault(QStringLiteral("getInvoices"), 2, StandInServer::Fault::Delay, 0, QString(), 300);
        LoginDialog login(f.databases, f.session);
        MainWindow menu(f.session, login, [&]() -> InvoiceWindow & { return f.w; });
        menu.show();
        menu.openInvoices();
        QWidget *closing = invoiceWindow ? static_cast<QWidget *>(&f.w) : &menu;
        QString asked;
        // Closed while the second page of invoices is on its way.
        QTimer closer;
        connect(&closer, &QTimer::timeout, [&] {
            if (f.server.callCount(QStringLiteral("getInvoices")) >= 2) {
                closer.stop();
                closing->close();
            }
        });
        closer.start(20);
        QTimer answer;
        connect(&answer, &QTimer::timeout, [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible() && !(endedWhileAsked && f.w.isBusy())) {
                    asked = box->text();
                    for (QAbstractButton *b : box->buttons())
                        if (b->text() == QLatin1String("&Da"))
                            b->click();
                    answer.stop();
                }
        });
        answer.start(20);
        if (endedWhileAsked)
            ts::clickAndWait(parts(f.w).retrieveButton(), f.w);   // (the box is left to the answer above)
        else
            QCOMPARE(f.run(), QString());
        QTRY_VERIFY(!asked.isEmpty());
        QVERIFY2(asked.startsWith(QStringLiteral("O preluare din BaseLinker sau un import ruleaza.")), qPrintable(asked));
        QVERIFY(asked.endsWith(invoiceWindow ? QStringLiteral("inchideti fereastra facturilor?") : QStringLiteral("inchideti programul?")));
        QTRY_VERIFY(!closing->isVisible());
        QCOMPARE(menu.isVisible(), invoiceWindow);
        if (endedWhileAsked) {
            QVERIFY(f.journal().filter(QStringLiteral("oprita")).isEmpty());
            QCOMPARE(f.count("select count(*) from log_baselinker_fact"), 230);
            QCOMPARE(pendingCount(f), 0);
        } else {
            QVERIFY(f.journal().at(f.journal().size() - 2).startsWith(QStringLiteral("Preluare oprita de operator ( ")));
            QCOMPARE(f.count("select count(*) from log_baselinker_fact"), 100);
        }
    }

    // Servers that page wrongly: one that ignores date_confirmed_from sends
    // the first page again and again; one that repeats every element sends
    // each line of an order twice. Paging stops when it makes no progress,
    // and each invoice holds its order once, whole.
    void serversThatPageWrongly_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("pagesAtMost");
        QTest::newRow("start ignored") << int(StandInServer::Fault::IgnoreStart) << 2;
        QTest::newRow("elements repeated") << int(StandInServer::Fault::Repeat) << 10;
    }
    void serversThatPageWrongly()
    {
        QFETCH(int, fault);
        QFETCH(int, pagesAtMost);
        RunFixture f(StandInData::generate(23, 400, 60));
        f.configure();
        f.server.addFault(QStringLiteral("getOrders"), 0, StandInServer::Fault(fault));
        QCOMPARE(f.run(), QString());
        QCOMPARE(pendingCount(f), 0);
        verifyEachInvoiceHoldsItsOwnOrder(f);
        int pages = 0;
        for (const auto &r : f.server.requests())
            pages += r.method == QLatin1String("getOrders") && !r.parameters.contains(QLatin1String("order_id"));
        QVERIFY2(pages >= 1 && pages <= pagesAtMost, qPrintable(QString::number(pages)));
    }

    // An invoice whose order BaseLinker no longer has stays pending; months
    // later it is asked for alone, and the pages cover only the recent
    // pending invoices, not every order since it.
    void staleInvoiceIsAskedForAlone()
    {
        StandInData all = StandInData::generate(29, 2300, 200);
        const qint64 gone = jsonId(all.invoices[5]["order_id"]);
        all.orders.remove(gone);
        StandInData before = all;
        before.invoices = all.invoices.mid(0, 2000);
        RunFixture f(before);
        f.configure();
        QCOMPARE(f.run(), QString());
        QCOMPARE(pendingCount(f), 1);
        f.server.setData(all);
        f.server.clearRequests();
        QCOMPARE(f.run(), QString());
        QCOMPARE(pendingCount(f), 1);
        const auto [pages, single] = orderCalls(f);
        // 300 new invoices over 26 days with the margin's orders before them:
        // about five pages; paging from the stale one would take over twenty.
        QVERIFY2(pages <= 7 && single <= 3, qPrintable(QStringLiteral("%1 pages, %2 alone").arg(pages).arg(single)));
        QCOMPARE(f.count("select count(*) from log_baselinker_fact where json_cmd_c is not null"),
                 f.count("select count(*) from log_baselinker_fact where json_doc::json->>'order_id' is not null") - 1);
    }

    // Invoices still waiting for their order among days that hold a hundred
    // times as many logged invoices (the log standing for the shop's
    // orders): paging those days would cost more calls than there are
    // orders wanted, so each is asked for alone.
    void periodOutnumberedByItsLogIsAskedForAlone()
    {
        StandInData all = StandInData::generate(31, 600, 10);
        StandInData before = all;
        int held = 0;
        for (qsizetype i = 560; i < all.invoices.size() && held < 5; ++i) {
            const qint64 order = jsonId(all.invoices[i]["order_id"]);
            if (order > 0 && before.orders.remove(order) > 0)
                ++held;
        }
        QCOMPARE(held, 5);
        RunFixture f(before);
        f.configure();
        QCOMPARE(f.run(), QString());
        QCOMPARE(pendingCount(f), 5);
        f.server.setData(all);
        f.server.clearRequests();
        QCOMPARE(f.run(), QString());
        QCOMPARE(pendingCount(f), 0);
        const auto [pages, single] = orderCalls(f);
        QVERIFY2(pages == 0 && single == 5, qPrintable(QStringLiteral("%1 pages, %2 alone").arg(pages).arg(single)));
    }

    // A stale pending invoice among a day's new ones, and the first page of
    // the new ones' margin full of orders never invoiced (a flash sale in
    // one minute, as real shops have): the new invoices come from the pages
    // of their own days, the stale one alone; the margin's page is not taken
    // for the pace of the days after it.
    void stalePendingInvoiceCostsPagesNotCalls()
    {
        StandInData all = StandInData::generate(43, 2300, 200, 1, 300);
        const qint64 stalled = jsonId(all.invoices[5]["order_id"]);
        all.orders.remove(stalled);
        StandInData before = all;
        before.invoices = all.invoices.mid(0, 2000);
        RunFixture f(before);
        f.configure();
        QCOMPARE(f.run(), QString());
        QCOMPARE(pendingCount(f), 1);

        // 150 orders never invoiced, confirmed within a minute at the start
        // of the margin before the first new invoice's day.
        const QDate firstNew = QDateTime::fromSecsSinceEpoch(jsonId(all.invoices[2000]["date_add"])).date();
        const qint64 sale = firstNew.addDays(-RetrievalPolicy().ordersMarginDays).startOfDay().toSecsSinceEpoch() + 600;
        const QJsonObject model = all.orders.first().first();
        for (int k = 0; k < 150; ++k) {
            QJsonObject o = model;
            o[QStringLiteral("order_id")] = 90'000'000 + k;
            o[QStringLiteral("date_confirmed")] = sale + k * 60 / 150;
            all.orders.insert(90'000'000 + k, {o});
        }
        f.server.setData(all);
        f.server.clearRequests();
        QCOMPARE(f.run(), QString());
        QCOMPARE(pendingCount(f), 1);   // the stalled one, still unknown
        const auto [pages, single] = orderCalls(f);
        // Two pages of the sale, the margin's days, then the 300 new ones
        // (three pages); the stalled invoice alone.
        QVERIFY2(pages <= 9 && single <= 3, qPrintable(QStringLiteral("%1 pages, %2 alone").arg(pages).arg(single)));
        QCOMPARE(f.count("select count(*) from log_baselinker_fact where json_cmd_c is not null"),
                 f.count("select count(*) from log_baselinker_fact where json_doc::json->>'order_id' is not null") - 1);
    }

    // Exactly the threshold of pending orders comes in pages; one fewer,
    // one by one.
    void pagesFromTheThreshold_data()
    {
        QTest::addColumn<int>("pending");
        QTest::addColumn<bool>("paged");
        QTest::newRow("at the threshold") << 4 << true;
        QTest::newRow("below it") << 3 << false;
    }
    void pagesFromTheThreshold()
    {
        QFETCH(int, pending);
        QFETCH(bool, paged);
        StandInData d = StandInData::generate(12, 10, 5);
        for (QJsonObject &inv : d.invoices)
            inv["order_id"] = inv["order_id"].isUndefined() ? QJsonValue(jsonId(QJsonValue(d.orders.firstKey()))) : inv["order_id"];
        d.invoices = d.invoices.mid(0, pending);
        RunFixture f(d);
        f.configure();
        QCOMPARE(f.run(), QString());
        QCOMPARE(pendingCount(f), 0);
        const auto requests = f.server.requests();
        const bool anyPage = std::any_of(requests.begin(), requests.end(), [](const auto &r) {
            return r.method == QLatin1String("getOrders") && r.parameters.contains(QLatin1String("date_confirmed_from"));
        });
        QCOMPARE(anyPage, paged);
    }

    // A full page all in one second, whose last order has a line beyond the
    // page: that order is asked for alone, and every invoice holds its whole
    // order.
    void fullPageOfOneSecond()
    {
        StandInData d = StandInData::generate(41, 140, 20);
        QList<qint64> byTime = d.orders.keys();
        const qint64 second = jsonId(d.orders[byTime[0]].first()["date_confirmed"]);
        // The first orders share one second up to past the page's end, the
        // hundredth element being the first line of a two-line order.
        int elements = 0, k = 0;
        for (; elements < 99; ++k) {
            QList<QJsonObject> &lines = d.orders[byTime[k]];
            while (lines.size() > 1)
                lines.removeLast();
            for (QJsonObject &e : lines)
                e["date_confirmed"] = second;
            elements += int(lines.size());
        }
        QList<QJsonObject> &split = d.orders[byTime[k]];
        QJsonObject secondLine = split.first();
        secondLine["order_product_id"] = 999;
        split = {split.first(), secondLine};
        for (QJsonObject &e : split)
            e["date_confirmed"] = second;
        RunFixture f(d);
        f.configure();
        QCOMPARE(f.run(), QString());
        QCOMPARE(pendingCount(f), 0);
        verifyEachInvoiceHoldsItsOwnOrder(f);
        bool askedAlone = false;
        for (const auto &r : f.server.requests())
            askedAlone = askedAlone || r.parameters.contains(QStringLiteral("\"order_id\": %1").arg(byTime[k]));
        QVERIFY(askedAlone || f.count("select count(*) from log_baselinker_fact where json_doc::json->>'order_id' = '"
                                      + QByteArray::number(byTime[k]) + "'") == 0);
    }

    // A stop reaches every wait: the request limiter's, a blocked token's
    // countdown, a page of orders in flight and a statement waiting for a
    // lock another session holds, which the server cancels. No call is sent
    // after it, and the window takes input all the while.
    void stopDuringAWait_data()
    {
        QTest::addColumn<QString>("wait");
        QTest::newRow("statement waiting for a lock") << "statement";
        QTest::newRow("request limiter") << "limiter";
        QTest::newRow("blocked token countdown") << "countdown";
        QTest::newRow("order page in flight") << "page";
        // A byte every 50 ms: the page would take hours; only a stop that
        // reaches the call in flight ends the run in time.
        QTest::newRow("slow reply in flight") << "slow";
    }
    void stopDuringAWait()
    {
        QFETCH(QString, wait);
        // The limiter and the countdown are met with orders asked for one by
        // one; the countdown is longer than the test program may take: only
        // a stop that reaches it lets the test end in time.
        RetrievalPolicy policy = wait == QLatin1String("page") ? RetrievalPolicy() : RunFixture::oneByOne();
        policy.blockWaitMaxMs = 900'000;
        // For the limiter: 3 pages of invoices, 1 order, then a ten-minute wait.
        const RunFixture::Limit limit = wait == QLatin1String("limiter") ? RunFixture::Limit{4, 600'000} : RunFixture::Limit{};
        RunFixture f(StandInData::generate(31, 230, 60), policy, BaseLinkerOptions().timeoutMs, limit);
        f.configure();
        QSqlDatabase other = ts::TempDb::connectTo(f.db.name(), QStringLiteral("other session"));
        std::function<bool()> waiting;
        if (wait == QLatin1String("limiter")) {
            waiting = [&] {
                return f.server.callCount(QStringLiteral("getOrders")) == 1
                       && parts(f.w).progressBar()->format().contains(QStringLiteral("limita BaseLinker"));
            };
        } else if (wait == QLatin1String("countdown")) {
            f.server.addFault(QStringLiteral("getOrders"), 2, StandInServer::Fault::BlockedFor, 0, QString(), 600'000);
            waiting = [&] { return parts(f.w).progressBar()->format().startsWith(QStringLiteral("Token blocat, se reia in ")); };
        } else if (wait == QLatin1String("slow")) {
            f.server.addFault(QStringLiteral("getOrders"), 2, StandInServer::Fault::Drip, 0, QString(), 50);
            waiting = [&] { return f.server.callCount(QStringLiteral("getOrders")) == 2; };
        } else if (wait == QLatin1String("statement")) {
            // The first page's statement waits far longer than the test may take.
            ts::editSettings(f.session.companyDatabase, [&](ConnectionSettings &s) { s.lockTimeoutMs = 600'000; });
            QVERIFY(ts::exec(other, QStringLiteral("begin")));
            QVERIFY(ts::exec(other, QStringLiteral("lock table log_baselinker_fact in share mode")));
            waiting = [&] {
                return ts::scalar(f.db.db(), QStringLiteral("select count(*) from pg_stat_activity where datname = current_database() "
                                                        "and application_name = 'Nolvex' and wait_event_type = 'Lock'")).toInt() > 0;
            };
        } else {
            f.server.addFault(QStringLiteral("getOrders"), 2, StandInServer::Fault::Delay, 0, QString(), 800);
            waiting = [&] { return f.server.callCount(QStringLiteral("getOrders")) == 2; };
        }
        // While the engine waits, a key typed in a filter of the grid is
        // handled by the window's event loop; then the stop is clicked.
        QLineEdit *filter = parts(f.w).grid()->filterHeader()->editor(InvoiceListModel::sursa_cmd);
        QString progressWhileWaiting;
        bool typed = false, tookInput = false;
        QTimer stopper;
        connect(&stopper, &QTimer::timeout, [&] {
            if (!typed) {
                if (!waiting())
                    return;
                typed = true;
                filter->setFocus();
                QCoreApplication::postEvent(filter, new QKeyEvent(QEvent::KeyPress, Qt::Key_E, Qt::NoModifier, QStringLiteral("e")));
                return;
            }
            if (filter->text() != QLatin1String("e") && f.w.isBusy())
                return;   // not handled yet: a later tick looks again
            stopper.stop();
            tookInput = f.w.isBusy() && filter->text() == QLatin1String("e");
            progressWhileWaiting = parts(f.w).progressBar()->format();
            QTest::mouseClick(parts(f.w).stopButton(), Qt::LeftButton);
        });
        stopper.start(20);
        const auto callsBefore = [&] { return f.server.requests().size(); };
        QCOMPARE(f.run(), QString());
        QVERIFY(tookInput);
        const QStringList j = f.journal();
        QVERIFY2(j[j.size() - 2].startsWith(QStringLiteral("Preluare oprita de operator ( ")), qPrintable(j.join('\n')));
        QVERIFY2(j.last().startsWith(QStringLiteral("Pana la oprire s-au salvat ")), qPrintable(j.join('\n')));
        if (wait == QLatin1String("statement")) {
            // The page's statement was cancelled: nothing of it is kept, the
            // other session keeps its lock, and the next run takes the page.
            QCOMPARE(int(callsBefore()), 1);
            QVERIFY(ts::exec(other, QStringLiteral("rollback")));
            QCOMPARE(f.count("select count(*) from log_baselinker_fact"), 0);
            QCOMPARE(f.run(), QString());
            QCOMPARE(f.count("select count(*) from log_baselinker_fact"), 230);
            return;
        }
        if (wait == QLatin1String("limiter")) {
            // The time left counts the limit: over 200 orders at 4 calls in
            // ten minutes, not the pace of the first, unhindered call; and
            // the wait for the next call is said beside it.
            QVERIFY2(progressWhileWaiting.contains(QStringLiteral("; limita BaseLinker: urmatorul apel in ")), qPrintable(progressWhileWaiting));
            static const QRegularExpression minutes(QStringLiteral(", mai sunt ~(\\d+) min(;|$)"));
            const QRegularExpressionMatch m = minutes.match(progressWhileWaiting);
            QVERIFY2(m.hasMatch() && m.captured(1).toInt() >= 300, qPrintable(progressWhileWaiting));
        }
        const int expectedOrderCalls = wait == QLatin1String("limiter") ? 1 : 2;
        QCOMPARE(f.server.callCount(QStringLiteral("getOrders")), expectedOrderCalls);
        QCOMPARE(int(callsBefore()), 3 + expectedOrderCalls);
    }

    // A token blocked by the server's own request limit: the call is sent
    // again only after the block's end.
    void retryAfterARealBlock()
    {
        RunFixture f(StandInData::generate(4, 8, 10), RunFixture::oneByOne());
        f.configure();
        f.server.setRateLimit(3, 1000, 2500);
        QCOMPARE(f.run(), QString());
        QVERIFY(f.server.wasBlocked());
        QCOMPARE(pendingCount(f), 0);
        QCOMPARE(f.journal().filter(QStringLiteral("Eroare")), QStringList());
        // Each block is followed by exactly one call, sent after it ended.
        QCOMPARE(f.journal().filter(QStringLiteral("Token BaseLinker blocat pana la ")).size(),
                 f.server.callCount(QStringLiteral("getOrders")) - f.count("select count(*) from log_baselinker_fact where json_cmd_c is not null"));
    }

    // A block whose end is already past or cannot be read is waited out a
    // fixed time, the call sent once more, and the phase then ends with the
    // message: no clock, however far off, makes the run call on and on.
    void blockWithoutAFutureEnd_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("unreadable");
        for (const char *method : {"getInvoices", "getOrders"}) {
            QTest::addRow("%s, end past", method) << method << false;
            QTest::addRow("%s, end unreadable", method) << method << true;
        }
    }
    void blockWithoutAFutureEnd()
    {
        QFETCH(QString, method);
        QFETCH(bool, unreadable);
        RetrievalPolicy policy = RunFixture::oneByOne();
        policy.blockRetryMs = 300;
        RunFixture f(StandInData::generate(4, 20, 10), policy);
        f.configure();
        if (unreadable)
            f.server.addFault(StandInServer::FaultRule{method, 0, StandInServer::Fault::Body, 0,
                                                       QStringLiteral("{\"status\":\"ERROR\",\"error_code\":\"ERROR_BLOCKED_TOKEN\","
                                                                      "\"error_message\":\"Query limit exceeded, token blocked until later\"}"),
                                                       0, {}});
        else
            f.server.addFault(method, 0, StandInServer::Fault::BlockedFor, 0, QString(), -600'000);
        const QString message = f.run();
        QCOMPARE(f.server.callCount(method), 2);
        const QStringList j = f.journal();
        QCOMPARE(j.filter(QStringLiteral("Token BaseLinker blocat, fara o ora de deblocare in viitor; preluarea asteapta 1 s si reincearca o data.")).size(), 1);
        if (method == QLatin1String("getInvoices")) {
            QVERIFY2(message.contains(QStringLiteral("ERROR_BLOCKED_TOKEN")), qPrintable(message));
        } else {
            QCOMPARE(message, QString());
            QVERIFY2(j.filter(QStringLiteral("Token BaseLinker blocat: cele ")).size() == 1, qPrintable(j.join('\n')));
        }
    }

private:
    std::unique_ptr<ts::HomeDataFolder> m_home;
};

NOLVEX_TEST_MAIN(TestOrderPages)
#include "tst_orderpages.moc"
