// Disconnected mode: a connection the server dropped between two uses is
// made afresh; reads are retried once, writes never sent twice.
#include "TestSupport.h"
#include "TestMain.h"

#include "core/common/AppError.h"
#include "core/common/RunStopped.h"
#include "core/db/Rows.h"
#include "core/db/SessionLock.h"
#include "core/common/StopToken.h"
#include "core/db/Databases.h"
#include "core/unattended/InstallationCheck.h"
#include "core/login/Session.h"
#include "gui/login/LoginDialog.h"
#include "core/login/LoginService.h"
#include "core/login/LoginRunner.h"
#include "core/invoices/LogReader.h"
#include "core/invoices/WorkEngine.h"

#include <QDir>
#include <QScopeGuard>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestConnection : public QObject
{
    Q_OBJECT

    static void pointAt(Databases &databases, const ts::TempDb &db)
    {
        ts::editSettings(databases.company, [&](ConnectionSettings &s) { s.host = ts::host(); });
        ts::editSettings(databases.company, [&](ConnectionSettings &s) { s.port = ts::port(); });
        ts::editSettings(databases.company, [&](ConnectionSettings &s) { s.database = db.name(); });
    }

private slots:
    // A lock counts as held only on the session that took it: once the
    // server cut that session and the connection opened another, the lock
    // is not held (another session may take it meanwhile), and it is held
    // again only when taken again.
    void lockOfASessionThatReconnected()
    {
        ts::TempDb db(QStringLiteral("nolvex_tpl_company"));
        ConnectionSettings settings = ts::settings().company;
        settings.database = db.name();
        PgConnection connection(PgConnection::uniqueName(QStringLiteral("test-lock")), settings);
        SessionLock lock(connection, QStringLiteral("Firma Blocata"));
        QVERIFY(lock.tryTake());
        QVERIFY(lock.held());
        Rows pid = connection.read(QStringLiteral("select pg_backend_pid()"));
        QVERIFY(pid.next());
        QSqlDatabase other = ts::TempDb::connectTo(db.name(), QStringLiteral("other session"));
        const QString tryOther = QStringLiteral("select pg_try_advisory_lock(hashtextextended(?, 0))");
        const QString claim = SessionLock::claimPrefix() + QStringLiteral("Firma Blocata");
        QVERIFY(!ts::scalar(other, tryOther, {claim}).toBool());
        TS_EXEC(other, "select pg_terminate_backend(?)", {pid.value(0).toInt()});
        QVERIFY(QTest::qWaitFor([&] { return !ts::scalar(other, QStringLiteral("select count(*) from pg_stat_activity where pid = ?"),
                                                         {pid.value(0).toInt()}).toInt(); }, 10'000));
        // The next statement opens a session afresh.
        QVERIFY(connection.read(QStringLiteral("select 1")).next());
        QVERIFY(!lock.held());
        QVERIFY(ts::scalar(other, tryOther, {claim}).toBool());
        QVERIFY(!lock.tryTake());   // the other session's now
        QVERIFY(!lock.held());
        TS_EXEC(other, "select pg_advisory_unlock(hashtextextended(?, 0))", {claim});
        QVERIFY(lock.tryTake());
        QVERIFY(lock.held());
        other.close();
    }

    // --check looks at what it can reach: each case differs from a sound
    // installation in one thing, and only the items it concerns fail.
    void installationCheck_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("failing");   // the start of each failing item's name
        QTest::newRow("sound") << "" << QStringList();
        QTest::newRow("a company elsewhere") << "company elsewhere" << QStringList{"Parola bazei de date a firmei firma_x de la db.example:5433"};
        QTest::newRow("registry host unreachable") << "port" << QStringList{"Conexiunea la registru"};
        QTest::newRow("password file missing") << "no passfile"
                                               << QStringList{"Fisierul de parole", "Conexiunea la registru"};
        QTest::newRow("no entry for the host") << "other host"
                                               << QStringList{"Parola registrului", "Conexiunea la registru"};
#ifndef Q_OS_WIN
        // (Windows keeps it in the profile, guarded by its access list.)
        QTest::newRow("password file readable by others") << "open passfile"
                                                          << QStringList{"Fisierul de parole", "Conexiunea la registru"};
        // (Windows keeps the runs' passwords in the Credential Manager alone.)
        QTest::newRow("password store open to others") << "open store" << QStringList{"Depozitul de parole al rularilor"};
        // A settings file copied from a Windows machine: said so, not only "missing".
        QTest::newRow("Windows paths on Linux") << "windows paths"
                                                << QStringList{"Fisierul de parole C:\\Nolvex\\pgpass.conf: o cale Windows",
                                                               "Certificatele Registry/SslRootCert D:/certs/root.crt: o cale Windows",
                                                               "Conexiunea la registru"};
#endif
        QTest::newRow("root certificate missing") << "no cert" << QStringList{"Certificatele Registry/SslRootCert", "Conexiunea la registru"};
        // As an administrator on Windows leaves things: libpq's own place for
        // the file, Notepad's line ends, a Romanian user name in the paths.
        QTest::newRow("password file in libpq's place") << "default passfile" << QStringList();
        QTest::newRow("lines ending in CRLF") << "crlf" << QStringList();
        QTest::newRow("paths with diacritics") << "diacritics" << QStringList();
    }
    void installationCheck()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, failing);
        QTemporaryDir top;
        const QDir dir(change == QLatin1String("diacritics") ? top.filePath(QStringLiteral("Ștefan Țăranu")) : top.path());
        QVERIFY(dir.mkpath(QStringLiteral(".")));
        InstallSettings s = ts::settings();
        s.registry.database = QStringLiteral("nolvex_tpl_registry");
        s.registry.password.clear();
        s.company.password.clear();
        const auto setPassFile = [&s](const QString &path) { s.registry.passFile = s.company.passFile = path; };
        setPassFile(dir.filePath(QStringLiteral("pgpass")));
#ifndef Q_OS_WIN
        // The runs' passwords in files: the system's store needs a desktop session.
        s.credentialStore = CredentialStore::Kind::Files;
        s.credentialFolder = dir.filePath(QStringLiteral("parole"));
        QVERIFY(QDir().mkpath(s.credentialFolder));
        QVERIFY(QFile::setPermissions(s.credentialFolder, change == QLatin1String("open store")
                                          ? QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther
                                          : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
#endif
        s.registry.sslMode = QStringLiteral("verify-ca");
        s.registry.sslRootCert = dir.filePath(QStringLiteral("rădăcină.crt"));
        QVERIFY(QFile::copy(qEnvironmentVariable("NOLVEX_TEST_PGCERT"), s.registry.sslRootCert));
        const QByteArray home = qgetenv("HOME");
        const auto restoreHome = qScopeGuard([&] { qputenv("HOME", home); });
        if (change == QLatin1String("default passfile")) {
#ifdef Q_OS_WIN
            setPassFile(QString());
            setPassFile(InstallationCheck(s, QString()).passFile());
            QVERIFY(QDir().mkpath(QFileInfo(s.registry.passFile).absolutePath()));
#else
            qputenv("HOME", dir.path().toUtf8());
            setPassFile(dir.filePath(QStringLiteral(".pgpass")));
#endif
        }
        QFile pass(s.registry.passFile);
        const auto removeDefault = qScopeGuard([&] {
            if (change == QLatin1String("default passfile"))
                QFile::remove(pass.fileName());
        });
        QVERIFY(!(change == QLatin1String("default passfile") && pass.exists()));
        QVERIFY(pass.open(QIODevice::WriteOnly));
        const QString host = change == QLatin1String("other host") ? QStringLiteral("db.example") : ts::host();
        QString lines = QStringLiteral("# a comment\n%1:*:*:tresk:%2\n").arg(host, ts::password());
        if (change == QLatin1String("crlf"))
            lines.replace(QLatin1String("\n"), QLatin1String("\r\n"));
        pass.write(lines.toUtf8());
        pass.close();
        pass.setPermissions(change == QLatin1String("open passfile") ? QFile::Permissions(0x6644) : QFile::ReadOwner | QFile::WriteOwner);
        if (change == QLatin1String("port"))
            s.registry.port = 1;
        if (change == QLatin1String("no passfile"))
            QVERIFY(QFile::remove(pass.fileName()));
        ts::TempDb registry(QStringLiteral("nolvex_tpl_registry"));
        s.registry.database = registry.name();
        if (change == QLatin1String("company elsewhere"))
            TS_EXEC(registry.db(), "insert into m_firma (nume_firma, ip, port, db_name, pw_hash_type) values "
                                   "('X', 'db.example', 5433, 'firma_x', 'HashSHA2'), ('Y', '127.0.0.1', 5432, 'firma_y', 'HashSHA2')");
        if (change == QLatin1String("no cert"))
            s.registry.sslRootCert = dir.filePath(QStringLiteral("missing.crt"));
        if (change == QLatin1String("windows paths")) {
            setPassFile(QStringLiteral("C:\\Nolvex\\pgpass.conf"));
            s.registry.sslRootCert = QStringLiteral("D:/certs/root.crt");
        }

        if (change == QLatin1String("default passfile"))
            setPassFile(QString());

        QStringList failed;
        for (const InstallationCheck::Item &item : InstallationCheck(s, dir.filePath(QStringLiteral("Nolvex.ini"))).run())
            if (!item.ok)
                failed << item.name + QStringLiteral(": ") + item.detail;
        QCOMPARE(failed.size(), failing.size());
        for (int i = 0; i < failing.size(); ++i)
            QVERIFY2(failed[i].startsWith(failing[i]), qPrintable(failed.join('\n')));
    }

    void settingsOfBothConnections()
    {
        Databases databases(ts::settings());
        // The administrator's modes, from the start: prefer for the
        // companies' servers and require for the registry unless told.
        QCOMPARE(databases.company.settings().sslMode, QStringLiteral("prefer"));
        QCOMPARE(databases.registry.settings().sslMode, QStringLiteral("require"));
        QCOMPARE(databases.company.settings().connectTimeoutSeconds, 15);
        QCOMPARE(databases.registry.settings().connectTimeoutSeconds, 15);
        QCOMPARE(InstallSettings::builtIn().company.database, QStringLiteral("tresk1"));
        QCOMPARE(InstallSettings::builtIn().registry.database, QStringLiteral("tresk_mob"));
        QVERIFY(InstallSettings::builtIn().company.password.isEmpty());
        QVERIFY(!databases.company.isConnected());   // nothing connects before first use
    }

    // The administrator's TLS settings reach every connection the program
    // opens for a window: the login's, the list's, the search's, what needs
    // attention, the retrieval's and the import's. With a root certificate
    // that did not sign the server's, each of them is refused; with the
    // right one, each of them works.
    void administratorsTlsReachesEveryConnection_data()
    {
        QTest::addColumn<QString>("registryHost");
        QTest::addColumn<QString>("companyHost");   // as the registry names the company's server
        QTest::addColumn<QString>("rootCert");
        QTest::addColumn<QString>("refusal");   // empty: every connection works
        QTest::addColumn<int>("refused");        // of the six
        const QString own = qEnvironmentVariable("NOLVEX_TEST_PGCERT");
        const QString here = ts::host();
        QTest::newRow("the server's own root") << here << here << own << QString() << 0;
        QTest::newRow("the registry under another name than the certificate's")
            << QStringLiteral("localhost") << here << own << QStringLiteral("does not match host name") << 1;
        QTest::newRow("the company's server under another name than the certificate's")
            << here << QStringLiteral("localhost") << own << QStringLiteral("does not match host name") << 6;
        QTest::newRow("another root") << here << here << qEnvironmentVariable("NOLVEX_TEST_STANDIN_CERT")
                                      << QStringLiteral("certificate verify failed") << 6;
        QTest::newRow("no root certificate") << here << here << QStringLiteral("/nonexistent/root.crt")
                                             << QStringLiteral("root certificate file") << 6;
    }
    void administratorsTlsReachesEveryConnection()
    {
        QFETCH(QString, registryHost);
        QFETCH(QString, companyHost);
        QFETCH(QString, rootCert);
        QFETCH(QString, refusal);
        QFETCH(int, refused);
        ts::HomeDataFolder home;
        ts::Company c;
        TS_EXEC(c.registry.db(), "update m_firma set ip = ?", {companyHost});
        InstallSettings s = c.settings();
        s.registry.host = registryHost;
        s.registry.sslMode = s.company.sslMode = QStringLiteral("verify-full");
        s.registry.sslRootCert = s.company.sslRootCert = rootCert;
        Databases databases(s);
        Session session;
        QStringList failed;   // "what: error" of each connection that did not work
        const auto errorOf = [](const std::exception_ptr &error) -> QString {
            if (!error)
                return QString();
            try {
                std::rethrow_exception(error);
            } catch (const AppError &e) {
                return e.message();
            }
        };

        LoginRunner login(databases, session);
        QSignalSpy loggedIn(&login, &LoginRunner::finished);
        login.start(c.name, c.user, c.pass, c.title);
        QVERIFY(loggedIn.wait(60'000));
        if (const QString e = errorOf(loggedIn.first().at(1).value<std::exception_ptr>()); !e.isEmpty())
            failed << QStringLiteral("login: ") + e;
        // Where a login leaves the company connection, also when it was refused.
        ts::editSettings(databases.company, [&](ConnectionSettings &cs) { cs.host = companyHost; cs.port = ts::port(); cs.database = c.company.name(); });
        session.companyName = c.name;
        session.user = c.user;
        session.companyDatabase = databases.company.settings();

        LogReader reader(session);
        QSignalSpy read(&reader, &LogReader::finished);
        const QList<QPair<QString, quint64>> reads{{QStringLiteral("list"), reader.readList(QDate::currentDate().addDays(-30))},
                                                   {QStringLiteral("search"), reader.find(QStringLiteral("Popescu"), 10)},
                                                   {QStringLiteral("attention"), reader.readAttention()}};
        QTRY_COMPARE_WITH_TIMEOUT(read.size(), 3, 60'000);
        for (const auto &[what, job] : reads)
            for (const QList<QVariant> &args : std::as_const(read))
                if (const ReadOutcome o = args.at(0).value<ReadOutcome>(); o.job == job && o.error)
                    failed << what + QStringLiteral(": ") + errorOf(o.error);

        WorkEngine engine{BaseLinkerOptions(), RetrievalPolicy()};
        QSignalSpy worked(&engine, &WorkEngine::finished);
        for (const QString &what : {QStringLiteral("retrieval"), QStringLiteral("import")}) {
            worked.clear();
            engine.post(what == QLatin1String("retrieval") ? WorkJob::retrieval(session) : WorkJob::import(session, {1}));
            QVERIFY(worked.wait(60'000));
            const QString e = errorOf(worked.first().at(0).value<WorkOutcome>().error);
            // No config_baselinker: a retrieval that reached the database
            // ends with the ERP's own refusal.
            if (!e.isEmpty() && !e.contains(QLatin1String("config_baselinker")))
                failed << what + QStringLiteral(": ") + e;
        }
        QVERIFY2(failed.size() == refused, qPrintable(failed.join('\n')));
        for (const QString &f : std::as_const(failed))
            QVERIFY2(f.contains(refusal), qPrintable(f));
    }

    // channel_binding=require: the password goes only to a server that proves
    // it holds the TLS session (SCRAM with channel binding); a server without
    // SSL is refused.
    void channelBindingRequired_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("SSL and SCRAM") << ts::port() << true;
        QTest::newRow("no SSL") << ts::plainPort() << false;
    }
    void channelBindingRequired()
    {
        QFETCH(int, port);
        QFETCH(bool, accepted);
        InstallSettings s = ts::settings();
        s.company.port = port;
        s.company.channelBinding = QStringLiteral("require");
        Databases databases(s);
        ts::editSettings(databases.company, [&](ConnectionSettings &s) { s.sslMode = QStringLiteral("prefer"); });
        ts::editSettings(databases.company, [&](ConnectionSettings &s) { s.database = QStringLiteral("postgres"); });
        QString message;
        try {
            databases.company.read(QStringLiteral("select 1"), {});
        } catch (const AppError &e) {
            message = e.message();
        }
        QVERIFY2(accepted ? message.isEmpty() : message.contains(QStringLiteral("channel binding")), qPrintable(message));
    }

    void readReconnectsAfterRestart()
    {
        TS_REQUIRE_CLUSTER_CONTROL();
        ts::TempDb db(QStringLiteral("nolvex_tpl_company"));
        Databases databases(ts::settings());
        pointAt(databases, db);
        // An error fails this test alone, not the whole program.
        try {
            databases.company.read(QStringLiteral("select * from eu ;"), {});
            QVERIFY(databases.company.isConnected());
            ts::pgctl(QStringLiteral("restart"));
            databases.company.read(QStringLiteral("select * from eu ;"), {});   // retried once on a fresh connection
        } catch (const AppError &e) {
            QFAIL(qPrintable(e.message()));
        }
        QVERIFY(databases.company.isConnected());
    }

    void writeIsNeverSentTwice()
    {
        TS_REQUIRE_CLUSTER_CONTROL();
        ts::TempDb db(QStringLiteral("nolvex_tpl_company"));
        Databases databases(ts::settings());
        pointAt(databases, db);
        const QString insert = QStringLiteral("insert into aplicatie_mob (aplicatie_mob) values (:n)");
        databases.company.write(insert, {{QStringLiteral(":n"), QStringLiteral("a")}});
        ts::pgctl(QStringLiteral("restart"));
        // The write meets the session the server cut: an error, and the
        // row not written, rather than the write sent again on a new session.
        QString error;
        try {
            databases.company.write(insert, {{QStringLiteral(":n"), QStringLiteral("b")}});
        } catch (const AppError &e) {
            error = e.message();
        }
        QVERIFY2(!error.isEmpty(), "the write on the cut session is reported as failed");
        QCOMPARE(ts::scalar(db.db(), QStringLiteral("select count(*) from aplicatie_mob where aplicatie_mob = 'b'")).toInt(), 0);
        // The next action finds a fresh connection.
        databases.company.write(insert, {{QStringLiteral(":n"), QStringLiteral("c")}});
        QCOMPARE(ts::scalar(db.db(), QStringLiteral("select count(*) from aplicatie_mob where aplicatie_mob = 'c'")).toInt(), 1);
    }

    // Statements are prepared once per session; a table changed under one
    // (the ERP updated while the program runs) does not break the next use.
    void preparedStatementOutlivesATableChange()
    {
        ts::TempDb db(QStringLiteral("nolvex_tpl_company"));
        Databases databases(ts::settings());
        pointAt(databases, db);
        const QString select = QStringLiteral("select * from aplicatie_mob where aplicatie_mob = :n");
        QCOMPARE(databases.company.read(select, {{QStringLiteral(":n"), QStringLiteral("x")}}).record().count(), 3);
        TS_EXEC(db.db(), "alter table aplicatie_mob add column nota text");
        Rows again = databases.company.read(select, {{QStringLiteral(":n"), QStringLiteral("x")}});
        QCOMPARE(again.record().count(), 4);
        const QString insert = QStringLiteral("insert into aplicatie_mob (aplicatie_mob) values (:n) returning *");
        databases.company.write(insert, {{QStringLiteral(":n"), QStringLiteral("a")}});
        TS_EXEC(db.db(), "alter table aplicatie_mob drop column nota");
        databases.company.write(insert, {{QStringLiteral(":n"), QStringLiteral("b")}});
        QCOMPARE(ts::scalar(db.db(), QStringLiteral("select count(*) from aplicatie_mob")).toInt(), 2);
    }

    // The rows a statement returns are the caller's: the same statement run
    // again while they are read (by another part of the program) leaves
    // them as they were, and each value goes to its name whatever the order.
    void rowsAreTheCallers()
    {
        ts::TempDb db(QStringLiteral("nolvex_tpl_company"));
        Databases databases(ts::settings());
        pointAt(databases, db);
        TS_EXEC(db.db(), "insert into aplicatie_mob (aplicatie_mob, obs) values ('a', 'x'), ('b', 'y'), ('c', 'x')");
        const QString select = QStringLiteral("select aplicatie_mob from aplicatie_mob where aplicatie_mob >= :from and obs = :obs order by 1");
        Rows first = databases.company.read(select, {{QStringLiteral(":obs"), QStringLiteral("x")}, {QStringLiteral(":from"), QStringLiteral("a")}}, true);
        QVERIFY(first.next());
        QCOMPARE(first.value(0).toString(), QStringLiteral("a"));
        Rows second = databases.company.read(select, {{QStringLiteral(":from"), QStringLiteral("b")}, {QStringLiteral(":obs"), QStringLiteral("y")}}, true);
        QVERIFY(second.next());
        QCOMPARE(second.value(0).toString(), QStringLiteral("b"));
        QVERIFY(!second.next());
        QVERIFY(first.next());
        QCOMPARE(first.value(0).toString(), QStringLiteral("c"));
        QVERIFY(!first.next());
        // Read to the end and let go, the statement serves the next caller.
        first = Rows();
        second = Rows();
        Rows third = databases.company.read(select, {{QStringLiteral(":from"), QStringLiteral("c")}, {QStringLiteral(":obs"), QStringLiteral("x")}}, true);
        QVERIFY(third.next());
        QCOMPARE(third.value(0).toString(), QStringLiteral("c"));
    }

    // A result the server ends with an error after sending rows: a function
    // raising on one row, the statement time-out, the session cut. The rows
    // before it are never taken for the whole result, whether read as they
    // stream or kept while another statement runs.
    void cutReadIsAnError_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("keptFirst");
        const QString raise = QStringLiteral("raise exception 'randul 3000 nu se poate citi'");
        const QString timeout = QStringLiteral("perform pg_sleep(5)");   // with statement_timeout at 1 s
        const QString cut = QStringLiteral("perform pg_terminate_backend(pg_backend_pid()); perform pg_sleep(5)");
        for (const bool kept : {false, true}) {
            const char *how = kept ? "kept" : "streamed";
            QTest::addRow("function raises, %s", how) << raise << "randul 3000 nu se poate citi" << kept;
            QTest::addRow("statement timeout, %s", how) << timeout << "statement timeout" << kept;
            QTest::addRow("session cut, %s", how) << cut << "terminating connection" << kept;
        }
    }
    void cutReadIsAnError()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        QFETCH(bool, keptFirst);
        ts::TempDb db(QStringLiteral("nolvex_tpl_company"));
        QString created;
        QVERIFY2(ts::exec(db.db(), QStringLiteral("create function rand_greu(n int) returns text language plpgsql as $$ begin "
                                                  "if n = 3000 then %1; end if; return repeat('x', 200); end $$").arg(fault),
                          {}, &created),
                 qPrintable(created));
        Databases databases(ts::settings());
        pointAt(databases, db);
        databases.company.write(QStringLiteral("select set_config('statement_timeout', '1000', false)"));
        // The driver may hand the error over with the statement or where
        // the rows stop: either way it is raised, never a short result.
        int read = 0;
        QString error;
        try {
            Rows rows = databases.company.read(QStringLiteral("select g, rand_greu(g) from generate_series(1, 5000) g"), {}, true);
            if (keptFirst)   // another statement makes the connection keep the rest of these rows first
                databases.company.read(QStringLiteral("select 1"), {});
            while (rows.next())
                ++read;
        } catch (const AppError &e) {
            error = e.message();
        }
        QVERIFY2(read < 3000, qPrintable(QString::number(read)));
        QVERIFY2(error.contains(message), qPrintable(error));
        // The connection serves the next statement, on a new session if need be.
        QCOMPARE(databases.company.read(QStringLiteral("select 2"), {}).next(), true);
    }

    // A stop while a statement runs and the server lets no further
    // connection in (its connection limit reached): the cancel cannot be
    // sent, and the statement's session is abandoned within seconds of the
    // stop rather than waited for to its end.
    void stopWhoseCancelCannotConnect()
    {
        ts::TempDb db(QStringLiteral("nolvex_tpl_company"));
        Databases databases(ts::settings());
        pointAt(databases, db);
        PgConnection &c = databases.company;
        QCOMPARE(c.read(QStringLiteral("select 1")).next(), true);
        const StopToken stop;
        const PgConnection::Serving serving = c.serve(stop);
        const auto unlimited = qScopeGuard([&] {
            ts::exec(db.db(), QStringLiteral("alter database %1 connection limit -1").arg(db.name()));
        });
        // Every connection the database may have is open: the test's and the work's.
        const int open = ts::scalar(db.db(), QStringLiteral("select count(*) from pg_stat_activity where datname = current_database()")).toInt();
        QVERIFY(ts::exec(db.db(), QStringLiteral("alter database %1 connection limit %2").arg(db.name()).arg(open)));
        // The stop comes from another thread, as the window's does.
        std::unique_ptr<QThread> stopper(QThread::create([stop] {
            QThread::msleep(500);
            stop.stop();
        }));
        stopper->start();
        bool stopped = false;
        QString other;
        // The statement would run for 30 s; the test waits for it no longer.
        try {
            c.read(QStringLiteral("select pg_sleep(30)"));
        } catch (const RunStopped &) {
            stopped = true;
        } catch (const AppError &e) {
            other = e.message();
        }
        stopper->wait();
        // Had the statement been waited for, it would have ended without a word.
        QVERIFY2(stopped, qPrintable(other));
    }

    // After a stop the session is known: cancelled, the statement did
    // nothing and the session serves on; a statement that outlives the
    // cancel (here it catches it and sleeps on) has its session abandoned
    // within the stop's grace, and the next statement opens a new one.
    void sessionAfterAStopIsKnown_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<bool>("sessionServesOn");
        QTest::newRow("cancelled") << "select pg_sleep(30)" << true;
        QTest::newRow("outlives the cancel") << "select sleeps_twice()" << false;
    }
    void sessionAfterAStopIsKnown()
    {
        QFETCH(QString, statement);
        QFETCH(bool, sessionServesOn);
        ts::TempDb db(QStringLiteral("nolvex_tpl_company"));
        QVERIFY(ts::exec(db.db(), QStringLiteral("create function sleeps_twice() returns int language plpgsql as $$\n"
                                                 "begin\n"
                                                 "  begin perform pg_sleep(30); exception when query_canceled then null; end;\n"
                                                 "  perform pg_sleep(30);\n"
                                                 "  return 1;\n"
                                                 "end $$")));
        Databases databases(ts::settings());
        pointAt(databases, db);
        PgConnection &c = databases.company;
        QCOMPARE(c.read(QStringLiteral("select 1")).next(), true);
        const quint64 session = c.sessionNumber();
        const StopToken stop;
        std::unique_ptr<QThread> stopper(QThread::create([stop] {
            QThread::msleep(500);
            stop.stop();
        }));
        QElapsedTimer took;
        took.start();
        bool stopped = false;
        {
            const PgConnection::Serving serving = c.serve(stop);
            stopper->start();
            try {
                c.read(statement);
            } catch (const RunStopped &) {
                stopped = true;
            }
        }
        stopper->wait();
        QVERIFY(stopped);
        // Not waited for to the statement's end.
        QVERIFY2(took.elapsed() < 20000, qPrintable(QString::number(took.elapsed())));
        QCOMPARE(c.isConnected(), sessionServesOn);
        // The connection serves the next work, on the same session or a new one.
        QCOMPARE(c.read(QStringLiteral("select 2")).next(), true);
        QCOMPARE(c.sessionNumber() == session, sessionServesOn);
    }

    // A stop asked while no statement runs is honoured by the next one,
    // which is never sent: a transaction open at the stop rolls back whole.
    void stopBeforeAStatementIsHonoured()
    {
        ts::TempDb db(QStringLiteral("nolvex_tpl_company"));
        Databases databases(ts::settings());
        pointAt(databases, db);
        PgConnection &c = databases.company;
        c.begin();
        c.write(QStringLiteral("insert into aplicatie_mob (aplicatie_mob) values ('oprita')"));
        const StopToken stop;
        bool stopped = false;
        {
            const PgConnection::Serving serving = c.serve(stop);
            stop.stop();
            try {
                c.read(QStringLiteral("select pg_sleep(600)"));
            } catch (const RunStopped &) {
                stopped = true;
            }
            QVERIFY(stopped);
            c.rollback();
        }
        QCOMPARE(ts::scalar(db.db(), QStringLiteral("select count(*) from aplicatie_mob where aplicatie_mob = 'oprita'")).toInt(), 0);
    }

    // A commit that begins the next transaction: the next begin() works in
    // it (what it wrote goes with its rollback), a statement outside any
    // transaction is never caught in it (seen at once by another session),
    // a session cut meanwhile takes the begun transaction with it and the
    // next begin() opens one on a new session, and none is left open.
    void transactionBegunWithTheCommit()
    {
        ts::TempDb db(QStringLiteral("nolvex_tpl_company"));
        Databases databases(ts::settings());
        pointAt(databases, db);
        PgConnection &c = databases.company;
        const auto write = [&](const char *name) {
            c.write(QStringLiteral("insert into aplicatie_mob (aplicatie_mob) values (:n)"), {{QStringLiteral(":n"), QString::fromLatin1(name)}});
        };
        const auto seen = [&](const char *name) {
            return ts::scalar(db.db(), QStringLiteral("select count(*) from aplicatie_mob where aplicatie_mob = ?"), {QString::fromLatin1(name)}).toInt();
        };
        const auto openTransactions = [&] {
            return ts::scalar(db.db(), QStringLiteral("select count(*) from pg_stat_activity where datname = current_database() "
                                                      "and application_name = 'Nolvex' and state like 'idle in transaction%'")).toInt();
        };
        c.begin();
        write("a");
        c.commitAndBeginNext();
        QCOMPARE(seen("a"), 1);
        QCOMPARE(openTransactions(), 1);
        c.begin();
        write("b");
        c.rollback();
        QCOMPARE(seen("b"), 0);
        QCOMPARE(openTransactions(), 0);

        c.begin();
        write("c");
        c.commitAndBeginNext();
        write("d");
        QCOMPARE(seen("c"), 1);
        QCOMPARE(seen("d"), 1);
        QCOMPARE(openTransactions(), 0);

        c.begin();
        c.commitAndBeginNext();
        TS_EXEC(db.db(), "select pg_terminate_backend(pid) from pg_stat_activity where datname = current_database() and application_name = 'Nolvex'");
        QTRY_COMPARE(openTransactions(), 0);
        c.begin();
        write("e");
        c.commit();
        QCOMPARE(seen("e"), 1);

        c.begin();
        c.commitAndBeginNext();
        c.dropBegunTransaction();
        QCOMPARE(openTransactions(), 0);
    }

    // The server answers the commit of a transaction a statement failed in
    // with a rollback and no error: it is reported, never a success.
    void commitOfAFailedTransactionIsAnError()
    {
        ts::TempDb db(QStringLiteral("nolvex_tpl_company"));
        Databases databases(ts::settings());
        pointAt(databases, db);
        PgConnection &c = databases.company;
        for (const bool beginNext : {false, true}) {
            c.begin();
            c.write(QStringLiteral("insert into aplicatie_mob (aplicatie_mob) values ('pierduta')"));
            QVERIFY_THROWS_EXCEPTION(AppError, c.read(QStringLiteral("select 1 / 0")));
            QVERIFY_THROWS_EXCEPTION(AppError, beginNext ? c.commitAndBeginNext() : c.commit());
            QCOMPARE(ts::scalar(db.db(), QStringLiteral("select count(*) from aplicatie_mob where aplicatie_mob = 'pierduta'")).toInt(), 0);
            // The connection goes on as before.
            c.write(QStringLiteral("insert into aplicatie_mob (aplicatie_mob) values (:n)"),
                    {{QStringLiteral(":n"), beginNext ? QStringLiteral("dupa 2") : QStringLiteral("dupa 1")}});
        }
        QCOMPARE(ts::scalar(db.db(), QStringLiteral("select count(*) from aplicatie_mob where aplicatie_mob like 'dupa %'")).toInt(), 2);
    }

    // The same SQLSTATE for another reason, after the statement did work
    // (a sequence advanced, which no rollback undoes): sent once only.
    void featureNotSupportedWriteIsNotSentAgain()
    {
        ts::TempDb db(QStringLiteral("nolvex_tpl_company"));
        TS_EXEC(db.db(), "create sequence apeluri");
        TS_EXEC(db.db(), "create function scrie() returns bigint language plpgsql as $$ declare n bigint := nextval('apeluri'); "
                         "begin if n > 1 then raise exception 'nu acum' using errcode = 'feature_not_supported'; end if; return n; end $$");
        Databases databases(ts::settings());
        pointAt(databases, db);
        const QString call = QStringLiteral("select scrie()");
        databases.company.write(call, {});
        QString message;
        try {
            databases.company.write(call, {});
        } catch (const AppError &e) {
            message = e.message();
        }
        QCOMPARE(message, QStringLiteral("nu acum"));
        QCOMPARE(ts::scalar(db.db(), QStringLiteral("select last_value from apeluri")).toInt(), 2);
    }

    void databaseErrorIsNotRetried()
    {
        ts::TempDb db(QStringLiteral("nolvex_tpl_company"));
        Databases databases(ts::settings());
        pointAt(databases, db);
        databases.company.read(QStringLiteral("select * from eu ;"), {});
        try {
            databases.company.read(QStringLiteral("select * from tabela_lipsa"), {});
            QFAIL("no error");
        } catch (const AppError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("tabela_lipsa")), qPrintable(e.message()));
        }
        QVERIFY(databases.company.isConnected());
    }

    void loginAfterRestart()
    {
        TS_REQUIRE_CLUSTER_CONTROL();
        ts::HomeDataFolder home;
        ts::Company c;
        Databases databases(c.settings());
        Session session;
        LoginDialog login(databases, session);
        auto attempt = [&] {
            login.show();
            login.companyEdit()->setText(c.name);
            login.userEdit()->setText(c.user);
            login.passwordEdit()->setText(c.pass);
            return ts::messageBoxText([&] { ts::pressLogin(login); });
        };
        QCOMPARE(attempt(), QString());
        ts::pgctl(QStringLiteral("restart"));
        QCOMPARE(attempt(), QString());
        QCOMPARE(session.user, c.user);
    }
};

NOLVEX_TEST_MAIN(TestConnection)
#include "tst_connection.moc"
