// The program run by a scheduler: Nolvex --save-password, then Nolvex --run
// [--import], as separate processes against the test cluster and the
// BaseLinker stand-in, the password kept by the system's credential store.
#include "TestSupport.h"
#include "TestMain.h"
#include "LoopbackProxy.h"

#include "StandInServer.h"
#include "core/AppContext.h"
#include "core/UnattendedRun.h"
#include "core/db/Databases.h"
#include "core/invoices/InvoiceLog.h"
#include "core/invoices/JournalFile.h"
#include "core/invoices/WorkEngine.h"
#include "core/login/Session.h"
#include "gui/invoices/InvoiceGrid.h"
#include "gui/invoices/InvoiceListModel.h"
#include "gui/invoices/InvoiceWindow.h"
#include "gui/invoices/SummaryView.h"

#include <QDirIterator>
#include <QLabel>
#include <QTabBar>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestUnattended : public QObject
{
    Q_OBJECT

    // A company whose operator may use Nolvex, the stand-in with its data,
    // and a settings file pointing the program at both.
    struct Fixture
    {
        Fixture() : server(StandInData::generate(12, 40, 60))
        {
            server.start();
            TS_EXEC(c.company.db(), "insert into aplicatie_mob (aplicatie_mob, activ) values ('NOLVEX', true)");
            TS_EXEC(c.company.db(), "insert into aplicatie_mob_emitent (aplicatie_mob, emitent, rol) values ('Nolvex', ?, 'operator')", {c.user});
            TS_EXEC(c.company.db(), "insert into config_baselinker (base_url, token) values (?, 'demo-token')", {server.url()});
            QSettings ini(iniPath(), QSettings::IniFormat);
            for (const QString &group : {QStringLiteral("Company"), QStringLiteral("Registry")}) {
                ini.setValue(group + QStringLiteral("/Host"), ts::host());
                ini.setValue(group + QStringLiteral("/Port"), ts::port());
                ini.setValue(group + QStringLiteral("/Password"), ts::password());
            }
            ini.setValue(QStringLiteral("Registry/Database"), c.registry.name());
            ini.sync();
        }
        QString iniPath() const { return dir.filePath(QStringLiteral("Nolvex.ini")); }
        struct Ran
        {
            int code = -1;
            QString output;
            QStringList arguments;
        };
        Ran nolvex(QStringList arguments, const QString &input = QString(),
                   const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
        {
            arguments << QStringLiteral("--settings") << iniPath();
            QProcess p;
            p.setProcessEnvironment(environment);
            p.setProgram(QStringLiteral(NOLVEX_APP));
            p.setArguments(arguments);
            p.start();
            if (!input.isNull()) {
                p.write(input.toUtf8());
                p.closeWriteChannel();
            }
            if (!p.waitForFinished(120'000))
                p.kill();
            const QString output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
            return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                    QString(output).replace(QStringLiteral("\r\n"), QStringLiteral("\n")), arguments};
        }
        QStringList who() const { return {QStringLiteral("--company"), c.name, QStringLiteral("--user"), c.user}; }
        Ran run(bool import = false)
        {
            QStringList a{QStringLiteral("--run")};
            if (import)
                a << QStringLiteral("--import");
            return nolvex(a + who());
        }
        Ran savePassword(const QString &password) { return nolvex(QStringList{QStringLiteral("--save-password")} + who(), password + '\n'); }
        int count(const char *sql) { return ts::scalar(c.company.db(), QString::fromLatin1(sql)).toInt(); }
        QString journalFile() const { return JournalFile::pathFor(c.name); }

        ts::HomeDataFolder home;
        QTemporaryDir dir;
        ts::Company c{QStringLiteral("Firma Automata %1").arg(QCoreApplication::applicationPid())};
        StandInServer server;
    };

    static QString endLine(const QString &output)
    {
        const QStringList lines = output.split('\n', Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.last();
    }

private slots:
    // The journal files are where the program keeps them.
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Nolvex")); }

    // A job that ends before the run's next statement (the engine's start
    // made to return only after the job has ended and said so) is heard all
    // the same: the run ends with the job's error in its output and journal
    // file, never waiting for a signal already gone.
    void jobEndingAtOnceIsHeard()
    {
        ts::HomeDataFolder home;
        ts::Company c(QStringLiteral("Firma Grabita %1").arg(QCoreApplication::applicationPid()));
        // No config_baselinker: the retrieval fails at its first statement.
        AppContext context(c.settings());
        context.engine().setStartReturnsAfterEnd(true);
        QString output;
        QTextStream out(&output);
        UnattendedRun run(context, out, c.title);
        QCOMPARE(run.run(c.name, c.user, c.pass, true), int(UnattendedRun::EndedEarly));
        const QString error = QStringLiteral("Eroare: Nu aveti configurata tabela config_baselinker.");
        QVERIFY2(output.contains(error), qPrintable(output));
        QFile journal(JournalFile::pathFor(c.name));
        QVERIFY(journal.open(QIODevice::ReadOnly));
        QVERIFY2(QString::fromUtf8(journal.readAll()).contains(error), qPrintable(journal.fileName()));
    }

    void commandLineMistakes_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("said");
        const QString usage = QStringLiteral("--company NAME --user NAME");
        QTest::newRow("no user") << QStringList{"--run", "--company", "X"} << usage;
        QTest::newRow("import without run") << QStringList{"--import", "--save-password", "--company", "X", "--user", "Y"} << usage;
        QTest::newRow("both at once") << QStringList{"--run", "--save-password", "--company", "X", "--user", "Y"} << usage;
        QTest::newRow("no password typed") << QStringList{"--save-password", "--company", "X", "--user", "Y"}
                                           << QStringLiteral("Nicio parola citita; nu s-a pastrat nimic.");
    }
    void commandLineMistakes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, said);
        Fixture f;
        const Fixture::Ran ran = f.nolvex(arguments, QStringLiteral(""));
        QCOMPARE(ran.code, int(UnattendedRun::Usage));
        QVERIFY2(ran.output.contains(said), qPrintable(ran.output));
    }

    // No credential store to ask (no Secret Service on the session bus):
    // the run says so and does nothing.
    void credentialStoreUnreachable()
    {
#ifdef Q_OS_WIN
        QSKIP("the Windows credential store is always there");
#endif
        Fixture f;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        const Fixture::Ran ran = f.nolvex(QStringList{QStringLiteral("--run")} + f.who(), QString(), environment);
        QCOMPARE(ran.code, int(UnattendedRun::LoginRefused));
        QVERIFY2(ran.output.contains(QStringLiteral("Depozitul de parole al sistemului nu raspunde: ")), qPrintable(ran.output));
        QCOMPARE(f.server.requests().size(), std::size_t(0));
    }


    // Without a kept password nothing is tried; a wrong one is refused by
    // the login's checks and not kept; the right one is kept, and the run
    // then logs in with it, retrieves and imports. The password never shows
    // in the output, the journal file, the program's files or its arguments.
    void passwordKeptThenRunAndImport()
    {
        Fixture f;
        QStringList outputs, arguments;
        Fixture::Ran ran = f.run();
        QCOMPARE(ran.code, int(UnattendedRun::LoginRefused));
        QVERIFY2(ran.output.contains(QStringLiteral("--save-password")), qPrintable(ran.output));
        // The refusal ends the journal file too.
        QVERIFY2(JournalFile(f.journalFile()).lastLineStartingWith(UnattendedRun::endLinePrefix).contains(QStringLiteral("Nicio parola pastrata")),
                 qPrintable(f.journalFile()));

        // The right password refused by the login (the operator's password
        // changed meanwhile) is not kept, and shows nowhere.
        TS_EXEC(f.c.company.db(), "update emitent set operator_parola = 'altceva' where emitent = ?", {f.c.user});
        ran = f.savePassword(f.c.pass);
        QCOMPARE(ran.code, int(UnattendedRun::LoginRefused));
        outputs << ran.output;
        arguments << ran.arguments;
        TS_EXEC(f.c.company.db(), "update emitent set operator_parola = encode(sha256(convert_to(?, 'UTF8')), 'hex') where emitent = ?",
                {f.c.pass, f.c.user});
        // Nothing was kept: with the password right again, the run still has none.
        ran = f.run();
        QCOMPARE(ran.code, int(UnattendedRun::LoginRefused));
        QVERIFY2(ran.output.contains(QStringLiteral("Nicio parola pastrata")), qPrintable(ran.output));

        ran = f.savePassword(QStringLiteral("Gresit-9"));
        QCOMPARE(ran.code, int(UnattendedRun::LoginRefused));
        QVERIFY2(ran.output.contains(QStringLiteral("Parola nu s-a pastrat")), qPrintable(ran.output));
        QCOMPARE(f.run().code, int(UnattendedRun::LoginRefused));

        ran = f.savePassword(f.c.pass);
        QCOMPARE(ran.code, 0);
        outputs << ran.output;
        arguments << ran.arguments;
        ran = f.run(true);
        QVERIFY2(ran.code == int(UnattendedRun::Done), qPrintable(ran.output));
        outputs << ran.output;
        arguments << ran.arguments;
        QCOMPARE(f.count("select count(*) from log_baselinker_fact"), 40);
        QCOMPARE(f.count("select count(*) from log_baselinker_fact where json_cmd_c is null"), 0);
        // What the window lists by default: the invoices of the last 30 days.
        const int listed = f.count("select count(*) from log_baselinker_fact where json_doc_date >= current_date - 30");
        QVERIFY(listed > 0 && listed < 40);
        QCOMPARE(f.count("select count(*) from doc"), listed);
        QVERIFY2(endLine(ran.output).startsWith(UnattendedRun::endLinePrefix + QStringLiteral(" ( ")), qPrintable(ran.output));
        QVERIFY2(endLine(ran.output).endsWith(QStringLiteral("cod de iesire 0")), qPrintable(ran.output));
        QVERIFY(ran.output.contains(QStringLiteral("Import in TRESK: %1 importate").arg(listed)));

        // The journal file holds the run's blocks and its end line.
        QFile journal(f.journalFile());
        QVERIFY(journal.open(QIODevice::ReadOnly));
        const QString kept = QString::fromUtf8(journal.readAll());
        QVERIFY(kept.contains(QStringLiteral(" Preluare facturi din BaseLinker (rulare automata)\n")));
        QVERIFY(kept.contains(QStringLiteral(" Import in TRESK (rulare automata)\n")));
        QVERIFY(kept.trimmed().endsWith(endLine(ran.output)));

        for (const QString &text : outputs + arguments)
            QVERIFY2(!text.contains(f.c.pass), qPrintable(text));
        QDirIterator files(f.home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains(f.c.pass.toUtf8()), qPrintable(file.fileName()));
        }

        // The window says how that run ended, above its journal.
        Databases databases(f.c.settings());
        Session session;
        session.companyName = f.c.name;
        WorkEngine engine({}, {});
        InvoiceWindow w(databases.company, session, engine);
        w.show();
        QVERIFY(w.unattendedLabel()->isVisible());
        QCOMPARE(w.unattendedLabel()->text(), QStringLiteral("Ultima rulare automata, terminata ")
                                                  + endLine(ran.output).mid(UnattendedRun::endLinePrefix.size() + 1));
    }

    // The night's run in another process imports under an open window: the
    // window, activated again, reads the list and what it shows afresh,
    // from the database, also when the server restarted meanwhile.
    void windowRereadsWhatAnotherProcessChanged()
    {
        ts::ClusterGuard cluster;
        Fixture f;
        QCOMPARE(f.savePassword(f.c.pass).code, 0);
        QCOMPARE(f.run().code, 0);
        Databases databases(f.c.settings());
        databases.company.setDatabase(f.c.company.name());
        Session session;
        session.companyName = f.c.name;
        session.user = f.c.user;
        WorkEngine engine({}, {});
        InvoiceWindow w(databases.company, session, engine);
        w.show();
        ts::clickAndWait(w.searchButton(), w);
        const auto waiting = [&] {
            int rows = 0;
            for (int r = 0; r < w.grid()->model()->rowCount(); ++r)
                rows += w.grid()->model()->index(r, InvoiceListModel::nr_doc_tresk).data().toString().isEmpty();
            return rows;
        };
        const int rows = w.grid()->model()->rowCount();
        QVERIFY(rows > 0);
        QCOMPARE(waiting(), rows);
        w.viewTabs()->setCurrentIndex(2);
        const QString noneWaiting = QStringLiteral("Asteapta importul in TRESK: 0 facturi");
        QVERIFY(!w.summaryView()->lines().contains(noneWaiting));

        const Fixture::Ran ran = f.run(true);
        QVERIFY2(ran.code == 0, qPrintable(ran.output));
        if (ts::clusterControl())
            ts::pgctl(QStringLiteral("restart"));
        QApplication::setActiveWindow(nullptr);
        QApplication::setActiveWindow(&w);
        QTRY_COMPARE(waiting(), 0);
        QCOMPARE(w.grid()->model()->rowCount(), rows);
        QTRY_VERIFY2(w.summaryView()->lines().contains(noneWaiting), qPrintable(w.summaryView()->lines().join('\n')));
        QVERIFY(w.unattendedLabel()->text().endsWith(QStringLiteral("cod de iesire 0")));
    }

#ifdef Q_OS_UNIX
    // The scheduler ending the task while the run still logs in (the
    // registry slow to answer): heard, the run stops as soon as it may and
    // says so, rather than ending at once without a word.
    void terminatedWhileLoggingIn()
    {
        Fixture f;
        QCOMPARE(f.savePassword(f.c.pass).code, 0);
        LoopbackProxy registry(ts::host(), ts::port());
        {
            QSettings ini(f.iniPath(), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Registry/Port"), registry.port());
        }
        registry.hold(true);
        QProcess p;
        p.setProgram(QStringLiteral(NOLVEX_APP));
        p.setArguments(QStringList{QStringLiteral("--run")} + f.who() + QStringList{QStringLiteral("--settings"), f.iniPath()});
        p.start();
        QVERIFY(QTest::qWaitFor([&] { return registry.accepted() > 0; }, 30'000));
        p.terminate();
        QTest::qWait(300);
        registry.hold(false);
        QVERIFY(p.waitForFinished(60'000));
        const QString output = QString::fromUtf8(p.readAllStandardOutput());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == 5, qPrintable(output));
        QVERIFY2(endLine(output).contains(QStringLiteral("preluarea a fost oprita")), qPrintable(output));
        QCOMPARE(f.server.requests().size(), std::size_t(0));
    }
#endif

    // Each way a run can end has its own exit code, and its end line in the
    // journal file says how it ended.
    void exitCodes_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("import");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("said");
        // The codes as the administrator's guide gives them, not as named here.
        QTest::newRow("another run going") << "lock" << true << 4 << "o alta preluare ruleaza";
        QTest::newRow("no BaseLinker settings") << "config" << true << 5 << "preluarea s-a oprit cu eroare, importul nu s-a facut";
        QTest::newRow("orders left for later") << "orders" << false << 5 << "preluare incompleta";
        QTest::newRow("invoices refused by the ERP") << "buyer" << true << 6 << "1 refuzate de TRESK";
        QTest::newRow("wrong password kept") << "password" << false << 3 << "autentificare refuzata";
    }
    void exitCodes()
    {
        QFETCH(QString, situation);
        QFETCH(bool, import);
        QFETCH(int, code);
        QFETCH(QString, said);
        Fixture f;
        QCOMPARE(f.savePassword(f.c.pass).code, 0);
        QSqlDatabase other = ts::TempDb::connectTo(f.c.company.name(), QStringLiteral("other operator"));
        if (situation == QLatin1String("lock")) {
            QVERIFY(ts::exec(other, QStringLiteral("select pg_advisory_lock(?)"), {InvoiceLog::retrievalLockKey}));
        } else if (situation == QLatin1String("config")) {
            TS_EXEC(f.c.company.db(), "delete from config_baselinker");
        } else if (situation == QLatin1String("orders")) {
            f.server.addFault(QStringLiteral("getOrders"), 0, StandInServer::Fault::Status, 500);
        } else if (situation == QLatin1String("buyer")) {
            QCOMPARE(f.run().code, 0);
            // An invoice with no buyer, in itself or in its order.
            TS_EXEC(f.c.company.db(), "update log_baselinker_fact set json_doc = '{}', "
                                      "json_cmd_c = '{\"status\":\"SUCCESS\",\"orders\":[{\"order_source\":\"personal\"}]}' where id_doc = "
                                      "(select min(id_doc) from log_baselinker_fact where json_doc_date >= current_date - 30)");
        } else if (situation == QLatin1String("password")) {
            TS_EXEC(f.c.company.db(), "update emitent set operator_parola = 'altceva'");
        }
        const Fixture::Ran ran = f.run(import);
        QVERIFY2(ran.code == code, qPrintable(QStringLiteral("%1\n%2").arg(ran.code).arg(ran.output)));
        const QString end = endLine(ran.output);
        QVERIFY2(end.contains(said) && end.endsWith(QStringLiteral("cod de iesire %1").arg(code)), qPrintable(ran.output));
        QCOMPARE(JournalFile(f.journalFile()).lastLineStartingWith(UnattendedRun::endLinePrefix), end);
        if (situation == QLatin1String("lock")) {
            QCOMPARE(f.server.requests().size(), std::size_t(0));   // nothing asked of BaseLinker
            QCOMPARE(f.count("select count(*) from doc"), 0);
        }
        other.close();
    }

#ifndef Q_OS_WIN
    // A credential store that is locked is said to be locked, not to lack
    // the password; the refusal ends the journal file as any run's end.
    // Last: the keyring stays locked for the tests after it.
    void lockedCredentialStore()
    {
        Fixture f;
        QCOMPARE(f.savePassword(f.c.pass).code, 0);
        QProcess lock;
        lock.start(QStringLiteral("gdbus"), {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                             QStringLiteral("org.freedesktop.secrets"), QStringLiteral("--object-path"),
                                             QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("--method"),
                                             QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                                             QStringLiteral("['/org/freedesktop/secrets/collection/login']")});
        QVERIFY(lock.waitForFinished(20'000) && lock.exitCode() == 0);
        const Fixture::Ran ran = f.run();
        QCOMPARE(ran.code, int(UnattendedRun::LoginRefused));
        QVERIFY2(ran.output.contains(QStringLiteral("blocat")), qPrintable(ran.output));
        QVERIFY2(!ran.output.contains(QStringLiteral("Nicio parola pastrata")), qPrintable(ran.output));
        QVERIFY2(JournalFile(f.journalFile()).lastLineStartingWith(UnattendedRun::endLinePrefix).contains(QStringLiteral("blocat")),
                 qPrintable(ran.output));
        QCOMPARE(f.server.requests().size(), std::size_t(0));
    }
#endif
};

NOLVEX_TEST_MAIN(TestUnattended)
#include "tst_unattended.moc"
