// Faults in the middle of a run or an import: BaseLinker misbehaving on one
// call, the database stopped under a running action, a restart between two
// actions. After each, the log holds what was taken over before the fault,
// and the next action, in the same session, completes it without duplicates.
#include "RunFixture.h"
#include "InvoiceWindowParts.h"
#include "TestMain.h"

#include "core/invoices/InvoiceLog.h"
#include "core/invoices/RetrievalLockLost.h"
#include "gui/invoices/InvoiceFilterProxy.h"

#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <optional>

using Fault = StandInServer::Fault;

class TestFaults : public QObject
{
    Q_OBJECT

    // 130 invoices: two pages of getInvoices (100, 30).
    static StandInData data() { return StandInData::generate(31, 130, 60); }

    static int withOrder(const StandInData &d)
    {
        return int(std::count_if(d.invoices.begin(), d.invoices.end(), [](const QJsonObject &o) { return o.contains("order_id"); }));
    }

    // Every invoice of the stand-in is logged once, and each that has an
    // order holds that order's reply.
    static void verifyComplete(RunFixture &f)
    {
        QCOMPARE(f.count("select count(*) from log_baselinker_fact"), int(f.data.invoices.size()));
        QCOMPARE(f.count("select count(distinct id_doc) from log_baselinker_fact"), int(f.data.invoices.size()));
        QCOMPARE(f.count("select count(*) from log_baselinker_fact where json_doc::json->>'order_id' is not null "
                         "and (json_cmd_c::json->'orders'->0->>'order_id') is distinct from json_doc::json->>'order_id'"), 0);
        QCOMPARE(f.count("select count(*) from log_baselinker_fact where json_cmd_c is not null"), withOrder(f.data));
    }

    static QString stopDatabase() { return QStringLiteral("stop -m fast"); }

private slots:
    void runFaults_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("cause");   // what the message or the journal line says
        const struct { const char *name; Fault fault; int status; const char *cause; } faults[] = {
            {"503", Fault::Status, 503, "HTTP/1.1 503 Service Unavailable"},
            {"404", Fault::Status, 404, ") EROARE! StatusCode = 404, Content = <html>"},
            {"html", Fault::Html, 0, ") Eroare la parsare Json"},
            {"json array", Fault::JsonArray, 0, "Invalid class typecast"},
            {"cut short", Fault::Truncated, 0, "closed"},
            {"no answer in time", Fault::Delay, 0, "BaseLinker nu a raspuns in 1 secunde"},
            {"error status", Fault::Error, 0, ") EROARE! Content = {\"error_code\":\"ERROR_UNKNOWN\""},
            {"blocked token", Fault::BlockedToken, 0, "\"error_code\":\"ERROR_BLOCKED_TOKEN\""},
            {"invalid utf-8", Fault::InvalidUtf8, 0, ") Eroare la parsare Json"},
            {"50 MB", Fault::Huge, 0, "Raspunsul BaseLinker depaseste 32 MB; nu a fost preluat."},
            {"deep nesting", Fault::Deep, 0, ") Eroare la parsare Json"},
            {"database stopped", Fault::None, 0, ""},
        };
        for (const char *method : {"getInvoices", "getOrders"})
            for (const auto &f : faults)
                QTest::addRow("%s, %s", method, f.name) << method << int(f.fault) << f.status << f.cause;
    }

    void runFaults()
    {
        QFETCH(QString, method);
        QFETCH(int, fault);
        QFETCH(int, status);
        QFETCH(QString, cause);
        if (cause.isEmpty())
            TS_REQUIRE_CLUSTER_CONTROL();
        ts::ClusterGuard guard;
        RunFixture f(data(), RunFixture::oneByOne(), Fault(fault) == Fault::Delay ? 1000 : 20000);
        f.configure();
        const bool invoicePhase = method == QLatin1String("getInvoices");
        const bool databaseStops = cause.isEmpty();
        StandInServer::FaultRule rule{method, invoicePhase ? 2 : 3, Fault(fault), status, QStringLiteral("Service Unavailable"), 1500, {}};
        if (status == 404)
            rule.reason = QStringLiteral("Not Found");
        if (databaseStops)
            rule.before = [] { ts::pgctl(stopDatabase()); };
        f.server.addFault(rule);

        const QString message = f.run();
        const QStringList journal = f.journal();
        if (databaseStops) {
            // The database's own words about the lost connection, in the box.
            QVERIFY2(message.contains(QStringLiteral("connection"), Qt::CaseInsensitive)
                         || message.contains(QStringLiteral("server"), Qt::CaseInsensitive), qPrintable(message));
            ts::pgctl(QStringLiteral("start"));
        }
        if (invoicePhase) {
            if (!databaseStops)
                QVERIFY2(message.contains(cause), qPrintable(message));
            // "Incepe preluarea facturilor", then the box's message.
            QCOMPARE(journal.size(), 2);
            QCOMPARE(journal.last(), QStringLiteral("Eroare: ") + message);
            QCOMPARE(f.count("select count(*) from log_baselinker_fact"), 100);
            QCOMPARE(f.server.callCount(QStringLiteral("getOrders")), 0);
        } else {
            const QStringList failed = journal.filter(QStringLiteral("Eroare preluare order_id "));
            QCOMPARE(failed.size(), 1);
            const QString line = failed.first();
            if (databaseStops) {
                // The run ends at the first order that cannot be stored.
                // The order just fetched was tried once more on a fresh session,
                // which failed as the box says.
                QCOMPARE(line.section(QStringLiteral(". "), 1), message);
                QCOMPARE(f.server.callCount(QStringLiteral("getOrders")), 3);
                QCOMPARE(f.count("select count(*) from log_baselinker_fact where json_cmd_c is not null"), 2);
            } else if (Fault(fault) == Fault::Truncated || Fault(fault) == Fault::Delay || Fault(fault) == Fault::Huge) {
                // No usable answer: each further order would likely fare
                // the same, so the phase ends after the first.
                QCOMPARE(message, QString());
                // A body cut short is heard as the connection's end or as the
                // bytes missing, as the network hands it over: never as a reply.
                QVERIFY2(line.contains(cause)
                             || (Fault(fault) == Fault::Truncated && line.contains(QStringLiteral("legatura s-a inchis inainte de sfarsitul lui"))),
                         qPrintable(line));
                QVERIFY(journal.contains(QStringLiteral("BaseLinker nu raspunde cum trebuie: cele %1 comenzi ramase se preiau "
                                                        "la urmatoarea preluare.").arg(withOrder(f.data) - 3)));
                QCOMPARE(f.count("select count(*) from log_baselinker_fact where json_cmd_c is not null"), 2);
            } else if (Fault(fault) == Fault::BlockedToken) {
                QCOMPARE(message, QString());
                // A body cut short is heard as the connection's end or as the
                // bytes missing, as the network hands it over: never as a reply.
                QVERIFY2(line.contains(cause)
                             || (Fault(fault) == Fault::Truncated && line.contains(QStringLiteral("legatura s-a inchis inainte de sfarsitul lui"))),
                         qPrintable(line));
                QCOMPARE(f.count("select count(*) from log_baselinker_fact where json_cmd_c is not null"), 2);
            } else {
                QCOMPARE(message, QString());
                // A body cut short is heard as the connection's end or as the
                // bytes missing, as the network hands it over: never as a reply.
                QVERIFY2(line.contains(cause)
                             || (Fault(fault) == Fault::Truncated && line.contains(QStringLiteral("legatura s-a inchis inainte de sfarsitul lui"))),
                         qPrintable(line));
                QVERIFY2(RunFixture::ordersPhaseEnded(journal), qPrintable(journal.join(QLatin1Char(10))));
                QCOMPARE(f.count("select count(*) from log_baselinker_fact where json_cmd_c is not null"), withOrder(f.data) - 1);
            }
            QCOMPARE(f.count("select count(*) from log_baselinker_fact"), int(f.data.invoices.size()));
        }

        // Recovery: the next run in the same session completes the log.
        f.server.clearFaults();
        QCOMPARE(f.run(), QString());
        verifyComplete(f);
        QVERIFY(f.w.listOpen());
    }

    // The server restarts while an order is on its way: the session that the
    // order would be saved on is gone, the order is saved on a fresh one, and
    // the run goes on to the end without an error line.
    void restartInTheOrdersPhase()
    {
        TS_REQUIRE_CLUSTER_CONTROL();
        ts::ClusterGuard guard;
        RunFixture f(data(), RunFixture::oneByOne());
        f.configure();
        StandInServer::FaultRule rule;
        rule.method = QStringLiteral("getOrders");
        rule.nth = 3;
        rule.before = [] { ts::pgctl(QStringLiteral("restart -m fast")); };
        f.server.addFault(rule);
        QCOMPARE(f.run(), QString());
        QCOMPARE(f.journal().filter(QStringLiteral("Eroare")), QStringList());
        QVERIFY2(RunFixture::ordersPhaseEnded(f.journal()), qPrintable(f.journal().join(QLatin1Char(10))));
        verifyComplete(f);
        QCOMPARE(f.server.callCount(QStringLiteral("getOrders")), withOrder(f.data));
    }

    // A refusal that is not about the page's data (a lock another session
    // holds, no right to insert, a missing function) ends the run with its
    // message before any later page is logged, setting nothing aside: the
    // next run takes the whole log over.
    void pageRefusalsNotOfItsData_data()
    {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("teardown");
        QTest::addColumn<QString>("cause");
        QTest::newRow("lock held by another session")
            << QStringList{"begin", "lock table log_baselinker_fact in share row exclusive mode"} << "rollback" << "lock_timeout";
        QTest::newRow("no right to insert")
            << QStringList{"create function refuse() returns trigger language plpgsql as $$ begin raise exception 'fara drept' "
                           "using errcode = 'insufficient_privilege'; end $$",
                           "create trigger refuse before insert on log_baselinker_fact for each row execute function refuse()"}
            << "drop trigger refuse on log_baselinker_fact" << "fara drept";
        QTest::newRow("logging function missing")
            << QStringList{"alter function o_baselinker_fact_log_ins(text) rename to moved"}
            << "alter function moved(text) rename to o_baselinker_fact_log_ins" << "o_baselinker_fact_log_ins";
    }
    void pageRefusalsNotOfItsData()
    {
        QFETCH(QStringList, setup);
        QFETCH(QString, teardown);
        QFETCH(QString, cause);
        RunFixture f(data());
        f.configure();
        ts::editSettings(f.session.companyDatabase, [&](ConnectionSettings &s) { s.lockTimeoutMs = 300; });
        QSqlDatabase other = ts::TempDb::connectTo(f.db.name(), QStringLiteral("other session"));
        for (const QString &sql : setup)
            QVERIFY2(ts::exec(other, sql), qPrintable(sql));
        const QString message = f.run();
        QVERIFY2(message.contains(cause), qPrintable(message));
        QCOMPARE(f.server.callCount(QStringLiteral("getInvoices")), 1);
        QCOMPARE(f.count("select count(*) from log_baselinker_fact"), 0);
        QCOMPARE(f.journal().filter(QStringLiteral("nu a putut fi inregistrata")), QStringList());
        QVERIFY(ts::exec(other, teardown));
        QCOMPARE(f.run(), QString());
        verifyComplete(f);
    }

    // The run lock goes with a session the server cut: the run takes it
    // again on its new session before writing, so no second run for the
    // company can start meanwhile.
    void runLockSurvivesARestart()
    {
        TS_REQUIRE_CLUSTER_CONTROL();
        ts::ClusterGuard guard;
        RunFixture f(data(), RunFixture::oneByOne());
        f.configure();
        StandInServer::FaultRule restart;
        restart.method = QStringLiteral("getOrders");
        restart.nth = 2;
        restart.before = [] { ts::pgctl(QStringLiteral("restart -m fast")); };
        f.server.addFault(restart);
        std::optional<bool> secondRunCouldLock;
        StandInServer::FaultRule probe;
        probe.method = QStringLiteral("getOrders");
        probe.nth = 4;
        probe.before = [&] {
            QSqlDatabase db = ts::TempDb::connectTo(f.db.name(), QStringLiteral("probe"));
            secondRunCouldLock = ts::scalar(db, QStringLiteral("select pg_try_advisory_lock(?)"), {SessionLock::retrievalKey}).toBool();
            ts::exec(db, QStringLiteral("select pg_advisory_unlock_all()"));
            db.close();
        };
        f.server.addFault(probe);
        QCOMPARE(f.run(), QString());
        QVERIFY(secondRunCouldLock.has_value());
        QVERIFY(!*secondRunCouldLock);
        QCOMPARE(f.journal().filter(QStringLiteral("Eroare")), QStringList());
        verifyComplete(f);
        // And a run that finds its lock taken meanwhile stops writing.
        TS_EXEC(f.db.db(), "update log_baselinker_fact set json_cmd_c = null");
        restart.before = [&] {
            ts::pgctl(QStringLiteral("restart -m fast"));
            ts::exec(ts::TempDb::connectTo(f.db.name(), QStringLiteral("thief")), QStringLiteral("select pg_advisory_lock(?)"),
                     {SessionLock::retrievalKey});
        };
        f.server.clearFaults();
        f.server.clearRequests();
        f.server.addFault(restart);
        const QString message = f.run();
        QVERIFY2(message.startsWith(QStringLiteral("Legatura cu baza de date s-a refacut, dar intre timp a pornit alta preluare")),
                 qPrintable(message));
        QCOMPARE(f.server.callCount(QStringLiteral("getOrders")), 2);
        QCOMPARE(f.count("select count(*) from log_baselinker_fact where json_cmd_c is not null"), 1);
        TS_EXEC(f.db.db(), "select pg_terminate_backend(pid) from pg_locks where locktype = 'advisory' and pid <> pg_backend_pid()");
    }

    // A read sent again on a new session, after the server cut the one that
    // held the run lock, leaves the lock behind: the next write takes it
    // again on the new session, or, when another run took it meanwhile,
    // writes nothing.
    void runLockRetakenAfterAReadReconnected_data()
    {
        QTest::addColumn<bool>("taken");
        QTest::newRow("lock free") << false;
        QTest::newRow("another run took it") << true;
    }
    void runLockRetakenAfterAReadReconnected()
    {
        QFETCH(bool, taken);
        ts::TempDb db(QStringLiteral("nolvex_tpl_company"));
        Databases databases(ts::settings());
        ts::editSettings(databases.company, [&](ConnectionSettings &s) { s.database = db.name(); });
        InvoiceLog log(databases.company);
        TS_EXEC(db.db(), "insert into log_baselinker_fact (id_doc, json_doc, json_doc_date, json_doc_tip, json_doc_nr) "
                         "values (1, '{\"order_id\":5}', current_date, 'FactCI', 'FV 1')");
        QVERIFY(log.tryLockRetrieval());
        TS_EXEC(db.db(), "select pg_terminate_backend(pid) from pg_stat_activity where datname = current_database() "
                         "and application_name = 'Nolvex'");
        QVERIFY(log.latestInvoiceDate(QDate::currentDate()).has_value());   // sent again on a new session
        QSqlDatabase thief = ts::TempDb::connectTo(db.name(), QStringLiteral("other run"));
        if (taken)
            QVERIFY(ts::exec(thief, QStringLiteral("select pg_advisory_lock(?)"), {SessionLock::retrievalKey}));
        bool lost = false;
        try {
            log.saveOrder(1, QStringLiteral("{\"status\":\"SUCCESS\",\"orders\":[]}"));
        } catch (const RetrievalLockLost &) {
            lost = true;
        }
        QCOMPARE(lost, taken);
        QCOMPARE(ts::scalar(db.db(), QStringLiteral("select json_cmd_c is not null from log_baselinker_fact")).toBool(), !taken);
        if (!taken)   // held by this run's new session: another cannot take it
            QVERIFY(!ts::scalar(thief, QStringLiteral("select pg_try_advisory_lock(?)"), {SessionLock::retrievalKey}).toBool());
        thief.close();
    }

    // With the ERP's documents locked by another session, import all ends at
    // the first invoice with the lock's message and records no refusal.
    void importAllUnderALock()
    {
        RunFixture f(StandInData::generate(8, 30, 20));
        f.configure();
        QCOMPARE(f.run(), QString());
        TS_EXEC(f.db.db(), "insert into emitent (emitent, operator_parola, eu_punct_lucru) values ('op', 'x', 'PL1')");
        f.session.user = QStringLiteral("op");
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        ts::editSettings(f.session.companyDatabase, [&](ConnectionSettings &s) { s.lockTimeoutMs = 300; });
        QSqlDatabase other = ts::TempDb::connectTo(f.db.name(), QStringLiteral("other session"));
        QVERIFY(ts::exec(other, QStringLiteral("begin")));
        QVERIFY(ts::exec(other, QStringLiteral("lock table doc in share mode")));
        int steps = 0;
        ts::StepProbe &probe = f.probe;
        probe.step = [&](qint64) { ++steps; };
        const QString message = f.clickImportAll();
        QVERIFY2(message.contains(QStringLiteral("lock_timeout")), qPrintable(message));
        QCOMPARE(steps, 0);
        QCOMPARE(f.count("select count(*) from log_baselinker_fact where err_ins_tresk is not null"), 0);
        QVERIFY(parts(f.w).importAllButton()->isEnabled());
        QVERIFY(ts::exec(other, QStringLiteral("rollback")));
        QCOMPARE(f.clickImportAll(), QString());
        QCOMPARE(f.count("select count(*) from doc"), withOrder(f.data));
    }

    void restartBetweenActions()
    {
        TS_REQUIRE_CLUSTER_CONTROL();
        ts::ClusterGuard guard;
        ts::HomeDataFolder home;
        RunFixture f(StandInData::generate(5, 45, 20));
        f.configure();
        StandInData first = f.data;
        first.invoices.resize(40);
        f.server.setData(first);
        ts::DesktopFiles desktop;
        QCOMPARE(f.run(), QString());
        TS_EXEC(f.db.db(), "insert into emitent (emitent, operator_parola, eu_punct_lucru) values ('op', 'x', 'PL1')");
        f.session.user = QStringLiteral("op");
        const auto click = [&](QPushButton *button) {
            ts::pgctl(QStringLiteral("restart"));
            return f.click(button);
        };
        QCOMPARE(click(parts(f.w).searchButton()), QString());
        QVERIFY(parts(f.w).grid()->proxy()->rowCount() > 0);
        QCOMPARE(click(parts(f.w).invoiceJsonButton()), QString());
        QCOMPARE(click(parts(f.w).importCurrentButton()), QString());
        QCOMPARE(f.count("select count(*) from log_baselinker_fact where err_ins_tresk is not null "
                         "or id_doc in (select id_baselinker from doc)"), 1);
        f.server.setData(f.data);
        QCOMPARE(click(parts(f.w).retrieveButton()), QString());
        verifyComplete(f);
        ts::pgctl(QStringLiteral("restart"));
        QCOMPARE(f.clickImportAll(), QString());
        QCOMPARE(f.count("select count(*) from doc"), withOrder(f.data));
    }

    void databaseStopsDuringImportAll()
    {
        TS_REQUIRE_CLUSTER_CONTROL();
        ts::ClusterGuard guard;
        RunFixture f(StandInData::generate(8, 30, 20));
        f.configure();
        QCOMPARE(f.run(), QString());
        TS_EXEC(f.db.db(), "insert into emitent (emitent, operator_parola, eu_punct_lucru) values ('op', 'x', 'PL1')");
        f.session.user = QStringLiteral("op");
        // Once the flag is set, the ERP's insert lasts long enough for the
        // server to be stopped under it.
        TS_EXEC(f.db.db(), "create table slow_flag (on_ boolean)");
        TS_EXEC(f.db.db(), "create function slow_insert() returns trigger language plpgsql as $$ begin "
                           "if exists (select 1 from slow_flag) then perform pg_sleep(30); end if; return new; end $$");
        TS_EXEC(f.db.db(), "create trigger slow_insert before insert on doc for each row execute function slow_insert()");
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());

        QList<qint64> touched;
        QProcess stopper;
        ts::StepProbe &probe = f.probe;
        probe.step = [&](qint64 id) {
            touched << id;
            if (touched.size() == 5) {
                ts::exec(f.db.db(), QStringLiteral("insert into slow_flag values (true)"));
                stopper.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 1; \"$0\" stop -m fast"),
                                                          qEnvironmentVariable("NOLVEX_TEST_PGCTL")});
            }
        };
        const QString message = f.clickImportAll(60000);
        QVERIFY2(!message.isEmpty(), "the lost database is reported");
        // pg_ctl stop waits for the old server to be gone; a start before
        // that would leave it waiting on the new one.
        QVERIFY(stopper.waitForFinished(60000));
        QCOMPARE(touched.size(), 5);
        QVERIFY(parts(f.w).searchButton()->isEnabled());
        ts::pgctl(QStringLiteral("start"));

        // The cut insert was rolled back: five documents, none twice.
        QCOMPARE(f.count("select count(distinct id_baselinker) from doc"), f.count("select count(*) from doc"));
        QCOMPARE(f.count("select count(*) from doc"), int(std::count_if(touched.begin(), touched.end(), [&](qint64 id) {
                     return ts::scalar(f.db.db(), QStringLiteral("select json_cmd_c is not null from log_baselinker_fact where id_doc = ?"), {id}).toBool();
                 })));
        TS_EXEC(f.db.db(), "delete from slow_flag");

        // The next import all, without restarting the program, imports the rest once.
        QCOMPARE(f.clickImportAll(), QString());
        QCOMPARE(f.count("select count(*) from doc"), withOrder(f.data));
        QCOMPARE(f.count("select count(distinct id_baselinker) from doc"), withOrder(f.data));
        // Each invoice either has its document or the ERP's refusal.
        QCOMPARE(f.count("select count(*) from log_baselinker_fact where err_ins_tresk is null "
                         "and id_doc not in (select id_baselinker from doc)"), 0);
    }
};

NOLVEX_TEST_MAIN(TestFaults)
#include "tst_faults.moc"
