// The program run by a scheduler: Nolvex --save-password, then Nolvex --run
// [--import], as separate processes against the test cluster and the
// BaseLinker stand-in, the password kept by the system's credential store.
#include "TestSupport.h"
#include "InvoiceWindowParts.h"
#include "TestMain.h"
#include "LoopbackProxy.h"
#include "ProgramFixture.h"

#include "StandInServer.h"
#include "core/unattended/AppContext.h"
#include "core/common/CredentialStore.h"
#include "core/unattended/UnattendedRun.h"
#include "core/unattended/ExitCode.h"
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
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QLabel>
#include <QTabBar>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

class TestUnattended : public QObject
{
    Q_OBJECT

    // A company whose operator may use Nolvex, the stand-in with its data,
    // and a settings file pointing the program at both.
    struct Fixture : ts::ProgramFixture
    {
        using Ran = ts::ProgramRun;
        explicit Fixture(const QString &company = QStringLiteral("Firma Automata"))
            : ts::ProgramFixture(StandInData::generate(12, 40, 60)),
              c(company + QLatin1Char(' ') + QString::number(QCoreApplication::applicationPid()))
        {
            enrol(c.company.db(), c.user);
            writeSettings(ts::port());
        }
        // As an administrator writes it.
        void writeSettings(int registryPort) const { writeSettings(QString::number(registryPort)); }
        // With more settings after the servers'.
        // eachServer goes into both servers' sections; the registry is at host.
        void writeSettings(const QString &registryPort, const QString &more = QString(), const QString &eachServer = QString(),
                           const QString &host = ts::host()) const
        {
            ts::ProgramFixture::writeSettings(
                QStringLiteral("[Company]\nHost=%1\nPort=%2\nPassword=%3\n%6[Registry]\nHost=%1\nPort=%4\nPassword=%3\nDatabase=%5\n%6")
                    .arg(host).arg(ts::port()).arg(ts::password()).arg(registryPort).arg(c.registry.name(), eachServer)
                    .toUtf8()
                + more.toUtf8());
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
        QString journalFile() const { return c.journalFile(); }

        ts::Company c;
    };

    static QString endLine(const QString &output)
    {
        const QStringList lines = output.split('\n', Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.last();
    }

private slots:
    // The journal files are where the program keeps them.
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Nolvex")); }

    // A job that fails at its first statement ends the run with the job's
    // error in its output and journal file.
    void jobEndingAtOnceIsHeard()
    {
        ts::HomeDataFolder home;
        ts::Company c(QStringLiteral("Firma Grabita %1").arg(QCoreApplication::applicationPid()));
        // No config_baselinker: the retrieval fails at its first statement.
        AppContext context(c.settings());
        QString output;
        QTextStream out(&output);
        UnattendedRun run(context, out, c.title);
        QCOMPARE(run.run(c.name, c.user, c.pass, true), int(ExitCode::EndedEarly));
        const QString error = QStringLiteral("Eroare: Nu aveti configurata tabela config_baselinker.");
        QVERIFY2(output.contains(error), qPrintable(output));
        QFile journal(c.journalFile());
        QVERIFY(journal.open(QIODevice::ReadOnly));
        QVERIFY2(QString::fromUtf8(journal.readAll()).contains(error), qPrintable(journal.fileName()));
    }

    // Every command line an administrator may get wrong, in a terminal with
    // no display: one line naming the mistake and exit code 2, nothing
    // waiting for a click. The codes as the README's table gives them.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("settings");   // added to the fixture's settings file
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("said");
        const QStringList who{"--company", "X", "--user", "Y"};
        QTest::newRow("an unknown option") << QStringList{"--bogus"} << QByteArray() << 2 << "Nolvex: optiunea --bogus nu exista.";
        QTest::newRow("an argument that is no option") << QStringList{"--run", "X"} + who << QByteArray() << 2 << "\"X\" nu este o optiune";
        QTest::newRow("no user") << QStringList{"--run", "--company", "X"} << QByteArray() << 2 << "si --user NUME.";
        QTest::newRow("import without run") << QStringList{"--import"} << QByteArray() << 2 << "--import merge doar cu --run.";
        QTest::newRow("import with save-password") << QStringList{"--import", "--save-password"} + who << QByteArray() << 2
                                                   << "--import merge doar cu --run.";
        QTest::newRow("run and save-password at once") << QStringList{"--run", "--save-password"} + who << QByteArray() << 2
                                                       << "merg doar cate una";
        QTest::newRow("a company and all of them") << QStringList{"--run", "--all-companies"} + who << QByteArray() << 2
                                                   << "--company si --all-companies merg doar cate una.";
        QTest::newRow("parallel out of range") << QStringList{"--run", "--all-companies", "--user", "Y", "--parallel", "33"} << QByteArray()
                                               << 2 << "--parallel ia un numar intreg de la 1 la 32, nu \"33\".";
        QTest::newRow("parallel of none") << QStringList{"--run", "--all-companies", "--user", "Y", "--parallel", "0"} << QByteArray()
                                          << 2 << "--parallel ia un numar intreg de la 1 la 32, nu \"0\".";
        QTest::newRow("parallel at its most") << QStringList{"--run", "--all-companies", "--user", "Y", "--parallel", "32"} << QByteArray()
                                              << 0 << "nicio parola pastrata pentru Y: nu este firma lui";
        QTest::newRow("peer wait below none") << QStringList{"--run", "--all-companies", "--user", "Y", "--peer-wait", "-1"} << QByteArray()
                                              << 2 << "--peer-wait ia un numar intreg de secunde de la 0 la 86400, nu \"-1\".";
        QTest::newRow("peer wait for one company") << QStringList{"--run", "--peer-wait", "5"} + who << QByteArray() << 2
                                                   << "--peer-wait merge doar cu --run --all-companies.";
        QTest::newRow("parallel for one company") << QStringList{"--run", "--parallel", "2"} + who << QByteArray() << 2
                                                  << "--parallel merge doar cu --run --all-companies.";
        QTest::newRow("company without run") << QStringList{"--company", "X"} << QByteArray() << 2
                                             << "--company, --all-companies si --user merg doar cu --run sau --save-password.";
        QTest::newRow("no password typed") << QStringList{"--save-password"} + who << QByteArray() << 2
                                           << "Nicio parola citita; nu s-a pastrat nimic.";
        QTest::newRow("settings file that does not exist") << QStringList{"--run", "--settings", "nu-exista.ini"} + who << QByteArray()
                                                           << 2 << "nu-exista.ini dat cu --settings nu exista.";
        QTest::newRow("a port that is no number") << QStringList{"--run"} + who << QByteArray("registry port abc") << 2
                                                  << "[Registry] Port are valoarea \"abc\"";
        QTest::newRow("check: a typo in a key") << QStringList{"--check"} << QByteArray("[Registry]\nHots=x\n") << 2
                                                << "Greseala in setari: EROARE, ";
        QTest::newRow("check: an unknown SslMode") << QStringList{"--check"} << QByteArray("[Registry]\nSslMode=strict\n") << 2
                                                   << "[Registry] SslMode are valoarea \"strict\"";
        QTest::newRow("check: not a settings file") << QStringList{"--check"} << QByteArray("\x7f" "ELF\x02\x01\x01\0\0", 9) << 2
                                                    << "nu este un fisier text";
        QTest::newRow("check: limiter off") << QStringList{"--check"} << QByteArray("[BaseLinker]\nRequestsPerMinute=0\n") << 2
                                            << "[BaseLinker] RequestsPerMinute";
        QTest::newRow("check: sound") << QStringList{"--check"} << QByteArray() << 0 << "Conexiunea la registru";
        QTest::newRow("check: the registry's server not answering") << QStringList{"--check"} << QByteArray("registry port 1")
                                                                     << 1 << "Conexiunea la registru ";
#ifndef Q_OS_WIN
        QTest::newRow("the window without a display") << QStringList() << QByteArray() << 2 << "niciun ecran pe care sa se arate fereastra";
#endif
        QTest::newRow("version") << QStringList{"--version"} << QByteArray() << 0 << "Nolvex 20";
        QTest::newRow("a value missing") << QStringList{"--run", "--user", "Y", "--settings", "x.ini", "--company"} << QByteArray() << 2
                                         << "Nolvex: --company cere o valoare dupa el.";
        // Another of Qt's refusals is not taken for a missing value of the last option.
        QTest::newRow("a value where none goes") << QStringList{"--check=da", "--settings", "x.ini", "--import"} << QByteArray() << 2
                                                 << "--check nu primeste o valoare.";
        QTest::newRow("help") << QStringList{"--help"} << QByteArray() << 0 << "--save-password";
        QTest::newRow("help names each exit code") << QStringList{"--help"} << QByteArray() << 0
                                                   << " 7  nicio parola pastrata pentru operator";
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, settings);
        QFETCH(int, code);
        QFETCH(QString, said);
        Fixture f;
        if (settings.startsWith("registry port ")) {
            f.writeSettings(QString::fromLatin1(settings.mid(14)));
        } else {
            QFile ini(f.iniPath());
            QVERIFY(ini.open(QIODevice::Append));
            ini.write(settings);
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(display));
        const Fixture::Ran ran = f.nolvex(arguments, QStringLiteral(""), environment);
        QVERIFY2(ran.code == code, qPrintable(QStringLiteral("%1\n%2").arg(ran.code).arg(ran.output)));
        QVERIFY2(ran.output.contains(said), qPrintable(ran.output));
        if (code == 2 && !arguments.contains(QStringLiteral("--check")))
            QVERIFY2(ran.output.trimmed().count('\n') == 0, qPrintable(ran.output));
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
        QCOMPARE(ran.code, int(ExitCode::NoPassword));
        QVERIFY2(ran.output.contains(QStringLiteral("Depozitul de parole al sistemului nu raspunde: ")), qPrintable(ran.output));
        QCOMPARE(f.server.requests().size(), std::size_t(0));
    }


    // A password with diacritics, piped as UTF-8 (a scheduled task's
    // script, PowerShell 7), is kept as given on every system; bytes that
    // are not UTF-8 are refused rather than kept as another password.
    void pipedPasswordIsUtf8()
    {
        Fixture f(QStringLiteral("Firma Diacritice"));
        const QString password = QStringLiteral("Parolă-ș1 țî");
        TS_EXEC(f.c.company.db(), "update emitent set operator_parola = encode(sha256(convert_to(?, 'UTF8')), 'hex') where emitent = ?",
                {password, f.c.user});
        Fixture::Ran ran = f.nolvex(QStringList{QStringLiteral("--save-password")} + f.who(), QStringLiteral("\xFEFF") + password + '\n');
        QVERIFY2(ran.code == 0, qPrintable(ran.output));
        ran = f.run();
        QVERIFY2(ran.code == int(ExitCode::Done), qPrintable(ran.output));

        QProcess &p = f.start(QStringList{QStringLiteral("--save-password")} + f.who(),
                              QByteArray("Parol\xE3-\xBA" "1\n"));   // the same in a Windows code page
        QVERIFY(p.waitForFinished(60'000));
        QCOMPARE(p.exitCode(), int(ExitCode::Usage));
        QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("nu este text UTF-8")));
        QVERIFY2(f.run().code == int(ExitCode::Done), "the password kept before is still kept");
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
        QCOMPARE(ran.code, int(ExitCode::NoPassword));
        QVERIFY2(ran.output.contains(QStringLiteral("--save-password")), qPrintable(ran.output));
        // The refusal ends the journal file too.
        QVERIFY2(JournalFile(f.journalFile()).lastLineStartingWith(UnattendedRun::endLinePrefix).contains(QStringLiteral("Nicio parola pastrata")),
                 qPrintable(f.journalFile()));

        // The right password refused by the login (the operator's password
        // changed meanwhile) is not kept, and shows nowhere.
        TS_EXEC(f.c.company.db(), "update emitent set operator_parola = 'altceva' where emitent = ?", {f.c.user});
        ran = f.savePassword(f.c.pass);
        QCOMPARE(ran.code, int(ExitCode::LoginRefused));
        outputs << ran.output;
        arguments << ran.arguments;
        TS_EXEC(f.c.company.db(), "update emitent set operator_parola = encode(sha256(convert_to(?, 'UTF8')), 'hex') where emitent = ?",
                {f.c.pass, f.c.user});
        // Nothing was kept: with the password right again, the run still has none.
        ran = f.run();
        QCOMPARE(ran.code, int(ExitCode::NoPassword));
        QVERIFY2(ran.output.contains(QStringLiteral("Nicio parola pastrata")), qPrintable(ran.output));

        ran = f.savePassword(QStringLiteral("Gresit-9"));
        QCOMPARE(ran.code, int(ExitCode::LoginRefused));
        QVERIFY2(ran.output.contains(QStringLiteral("Parola nu s-a pastrat")), qPrintable(ran.output));
        QCOMPARE(f.run().code, int(ExitCode::NoPassword));

        ran = f.savePassword(f.c.pass);
        QCOMPARE(ran.code, 0);
        outputs << ran.output;
        arguments << ran.arguments;
        ran = f.run(true);
        QVERIFY2(ran.code == int(ExitCode::Done), qPrintable(ran.output));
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
        QVERIFY(kept.contains(QStringLiteral(" Preluare facturi din BaseLinker (rulare automata) [")));
        QVERIFY(kept.contains(QStringLiteral(" Import in TRESK (rulare automata) [")));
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
        session.server = QStringLiteral("%1:%2").arg(ts::host()).arg(ts::port());
        session.database = f.c.company.name();
        session.companyDatabase = databases.company.settings();
        WorkEngine engine({}, {});
        InvoiceWindow w(session, engine);
        w.show();
        QVERIFY(parts(w).unattendedLabel()->isVisible());
        QCOMPARE(parts(w).unattendedLabel()->text(), QStringLiteral("Ultima rulare automata, terminata ")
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
        ts::editSettings(databases.company, [&](ConnectionSettings &s) { s.database = f.c.company.name(); });
        Session session;
        session.companyName = f.c.name;
        session.user = f.c.user;
        session.server = QStringLiteral("%1:%2").arg(ts::host()).arg(ts::port());
        session.database = f.c.company.name();
        session.companyDatabase = databases.company.settings();
        WorkEngine engine({}, {});
        InvoiceWindow w(session, engine);
        w.show();
        ts::clickAndWait(parts(w).searchButton(), w);
        const auto waiting = [&] {
            int rows = 0;
            for (int r = 0; r < parts(w).grid()->model()->rowCount(); ++r)
                rows += parts(w).grid()->model()->index(r, InvoiceListModel::nr_doc_tresk).data().toString().isEmpty();
            return rows;
        };
        const int rows = parts(w).grid()->model()->rowCount();
        QVERIFY(rows > 0);
        QCOMPARE(waiting(), rows);
        parts(w).viewTabs()->setCurrentIndex(2);
        const QString noneWaiting = QStringLiteral("Asteapta importul in TRESK: 0 facturi");
        QVERIFY(!parts(w).summaryView()->lines().contains(noneWaiting));

        const Fixture::Ran ran = f.run(true);
        QVERIFY2(ran.code == 0, qPrintable(ran.output));
        if (ts::clusterControl())
            ts::pgctl(QStringLiteral("restart"));
        QApplication::setActiveWindow(nullptr);
        QApplication::setActiveWindow(&w);
        QTRY_COMPARE(waiting(), 0);
        QCOMPARE(parts(w).grid()->model()->rowCount(), rows);
        QTRY_VERIFY2(parts(w).summaryView()->lines().contains(noneWaiting), qPrintable(parts(w).summaryView()->lines().join('\n')));
        QVERIFY(parts(w).unattendedLabel()->text().endsWith(QStringLiteral("cod de iesire 0")));
    }

#ifdef Q_OS_UNIX
    // A second run of a company that is busy ends at once (4), while the
    // first goes on: each run's lines stay together in the journal file,
    // for the window and for anyone reading the file, whatever the timing.
    void runsNeverMixTheirLines()
    {
        Fixture f;
        QCOMPARE(f.savePassword(f.c.pass).code, 0);
        f.server.addFault(QStringLiteral("getInvoices"), 0, StandInServer::Fault::Delay, 200, QString(), 300);
        QProcess &first = f.start(QStringList{QStringLiteral("--run")} + f.who());
        QVERIFY(QTest::qWaitFor([&] { return f.server.callCount(QStringLiteral("getInvoices")) >= 1; }, 60'000));
        const Fixture::Ran second = f.run();
        QVERIFY2(second.code == int(ExitCode::AlreadyRunning), qPrintable(second.output));
        const Fixture::Ran firstRan = ts::finishProgram(first);
        QVERIFY2(firstRan.code == int(ExitCode::Done), qPrintable(firstRan.output));
        // The window shows the last run's block: the first's, all of it.
        const QStringList firstLines = firstRan.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(JournalFile(f.journalFile()).lastBlock().join(QLatin1Char('\n')), firstLines.join(QLatin1Char('\n')));
        // Each part under its heading holds one run's lines: the busy run's
        // end line is under its own block's mark, never the first's.
        QFile file(f.journalFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString mark;
        QHash<QString, QStringList> parts;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (line.startsWith(QStringLiteral("### ")))
                mark = line.section(QLatin1Char(' '), -1);
            else
                parts[mark] << line;
        }
        QCOMPARE(parts.size(), 2);
        for (const QStringList &lines : std::as_const(parts)) {
            const bool busy = lines.join('\n').contains(QStringLiteral("o alta preluare ruleaza"));
            QVERIFY2(busy != lines.contains(firstLines.last()), qPrintable(lines.join('\n')));
            if (!busy)
                QCOMPARE(lines, firstLines);
        }
    }

    // The scheduler ending the task while the run still logs in (the
    // registry slow to answer): heard, the run stops as soon as it may and
    // says so, rather than ending at once without a word; the stop holds,
    // and no work begins after the login.
    void terminatedWhileLoggingIn()
    {
        Fixture f;
        QCOMPARE(f.savePassword(f.c.pass).code, 0);
        LoopbackProxy registry(ts::host(), ts::port());
        f.writeSettings(registry.port());
        registry.hold(true);
        QProcess &p = f.start(QStringList{QStringLiteral("--run")} + f.who());
        QVERIFY(QTest::qWaitFor([&] { return registry.accepted() > 0; }, 30'000));
        p.terminate();
        QTest::qWait(300);
        registry.hold(false);
        QVERIFY(p.waitForFinished(60'000));
        const QString output = QString::fromUtf8(p.readAllStandardOutput());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == 5, qPrintable(output));
        QVERIFY2(endLine(output).contains(QStringLiteral("oprita inainte de a incepe")), qPrintable(output));
        QCOMPARE(f.server.requests().size(), std::size_t(0));
    }
#endif

    // The company's server freezes in the middle of a run (alive, its
    // socket open, no answer ever again, to a cancel's connection neither):
    // the statement waiting for it ends after the administrator's bound, and
    // a stop ends the run within seconds without waiting for that bound.
    // Each ends the run with its own end line; none waits for the server.
    void frozenServerEndsTheRun_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("no answer within the bound") << false;
#ifdef Q_OS_UNIX
        QTest::newRow("stopped while it waits") << true;
#endif
    }
    void frozenServerEndsTheRun()
    {
        QFETCH(bool, stop);
        Fixture f;
        QCOMPARE(f.savePassword(f.c.pass).code, 0);
        LoopbackProxy company(ts::host(), ts::port());
        TS_EXEC(f.c.registry.db(), "update m_firma set port = ?", {company.port()});
        if (!stop)
            f.writeSettings(QString::number(ts::port()), QStringLiteral("[Database]\nAnswerTimeoutSeconds=2\n"));
        // Frozen as the first page of invoices comes: the page's log
        // statement is the first to wait.
        StandInServer::FaultRule freeze{QStringLiteral("getInvoices"), 1, StandInServer::Fault::None, 500, QString(), 0, {}};
        freeze.before = [&company] { company.freeze(); };
        f.server.addFault(freeze);
        QProcess &p = f.start(QStringList{QStringLiteral("--run"), QStringLiteral("--import")} + f.who());
        if (stop) {
            QVERIFY(QTest::qWaitFor([&] { return f.server.callCount(QStringLiteral("getInvoices")) > 0; }, 60'000));
            QTest::qWait(500);
            QVERIFY(p.state() == QProcess::Running && p.processId() > 0);
#ifdef Q_OS_UNIX
            ::kill(pid_t(p.processId()), SIGTERM);
#endif
        }
        // Without the bound the run waits for ever.
        const bool ended = p.waitForFinished(60'000);
        if (!ended)
            p.kill();
        const QString output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QVERIFY2(ended, qPrintable(output));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        const QString end = endLine(output);
        if (stop) {
            QVERIFY2(p.exitCode() == int(ExitCode::EndedEarly), qPrintable(output));
            QVERIFY2(end.contains(QStringLiteral("preluarea a fost oprita")), qPrintable(output));
        } else {
            QVERIFY2(p.exitCode() != 0, qPrintable(output));
            QVERIFY2(output.contains(QStringLiteral("nu a raspuns in 2 s")), qPrintable(output));
            QVERIFY2(end.contains(QStringLiteral("cod de iesire %1").arg(p.exitCode())), qPrintable(output));
        }
        // (Named by the server as the registry names it: the proxy.)
        QCOMPARE(JournalFile(f.c.journalFile(company.port())).lastLineStartingWith(UnattendedRun::endLinePrefix), end);
    }

    // A signal at the first moment the program hears one (before it has
    // read its settings or logged in), and a storm of them until the very
    // end: either way the run ends with its end line, in the journal too,
    // and the process with the documented code, never as the signal's.
    void signalsFromTheFirstMomentToTheLast_data()
    {
        QTest::addColumn<bool>("storm");
        QTest::newRow("at the first moment") << false;
        QTest::newRow("a storm to the end") << true;
    }
    void signalsFromTheFirstMomentToTheLast()
    {
#ifndef Q_OS_LINUX
        QSKIP("signals and /proc are Linux's");
#else
        QFETCH(bool, storm);
        Fixture f;
        QCOMPARE(f.savePassword(f.c.pass).code, 0);
        f.server.addFault(QStringLiteral("getInvoices"), 0, StandInServer::Fault::Delay, 500, QString(), 300);
        QProcess &p = f.start(QStringList{QStringLiteral("--run")} + f.who());
        const pid_t pid = pid_t(p.processId());
        QVERIFY(pid > 0);
        // The moment the program catches SIGTERM, as the kernel shows it
        // (not the test's own handlers, in its child before the program).
        const auto catchesTerm = [pid] {
            if (!QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget().endsWith(QLatin1String("/Nolvex")))
                return false;
            QFile status(QStringLiteral("/proc/%1/status").arg(pid));
            if (!status.open(QIODevice::ReadOnly))
                return false;
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("SigCgt:"))
                    return ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1) != 0;
            return false;
        };
        QVERIFY(QTest::qWaitFor(catchesTerm, 30'000));
        if (!storm) {
            ::kill(pid, SIGTERM);
        } else {
            QVERIFY(QTest::qWaitFor([&] { return f.server.callCount(QStringLiteral("getInvoices")) > 0; }, 60'000));
            QElapsedTimer storming;
            storming.start();
            while (!p.waitForFinished(1) && storming.elapsed() < 60'000) {
                for (int i = 0; i < 20; ++i)
                    ::kill(pid, SIGTERM);
            }
        }
        QVERIFY(p.state() == QProcess::NotRunning || p.waitForFinished(60'000));
        const QString output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        QVERIFY2(p.exitStatus() == QProcess::NormalExit, qPrintable(output));
        QVERIFY2(p.exitCode() == int(ExitCode::EndedEarly), qPrintable(output));
        const QString end = endLine(output);
        QVERIFY2(end.contains(QStringLiteral("cod de iesire 5")), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("Nolvex a primit semnalul SIGTERM")), qPrintable(output));
        QCOMPARE(JournalFile(f.c.journalFile()).lastLineStartingWith(UnattendedRun::endLinePrefix), end);
#endif
    }

    // A journal file that cannot be kept (here a link planted in its place)
    // is said before the end line: the end line stays the output's last.
    void journalThatCannotBeKeptIsSaidFirst()
    {
#ifndef Q_OS_UNIX
        QSKIP("a link in the journal's place is a Unix case");
#else
        Fixture f;
        QCOMPARE(f.savePassword(f.c.pass).code, 0);
        const QString journal = f.c.journalFile();
        QVERIFY(QDir().mkpath(QFileInfo(journal).absolutePath()));
        QVERIFY(QFile::link(f.dir.filePath(QStringLiteral("altundeva.log")), journal));
        const Fixture::Ran ran = f.run();
        QVERIFY2(ran.code == int(ExitCode::Done), qPrintable(ran.output));
        QVERIFY2(endLine(ran.output).startsWith(UnattendedRun::endLinePrefix), qPrintable(ran.output));
        QVERIFY2(ran.output.contains(QStringLiteral("Jurnalul nu se poate pastra in fisierul ")), qPrintable(ran.output));
        QVERIFY(!QFile::exists(f.dir.filePath(QStringLiteral("altundeva.log"))));
#endif
    }

    // A company keeping plain passwords: the password reaches neither the
    // server's log nor the terminal, when the login's statement fails at the
    // server, and a password with a NUL is refused before anything is sent.
    void plainPasswordStaysSecret()
    {
        Fixture f;
        const QString secret = QStringLiteral("Ascuns%1x").arg(QCoreApplication::applicationPid());
        TS_EXEC(f.c.registry.db(), "update m_firma set pw_hash_type = ''");
        TS_EXEC(f.c.company.db(), "update emitent set operator_parola = ?", {secret});
        QFile log(QFileInfo(qEnvironmentVariable("NOLVEX_TEST_PGCTL")).dir().filePath(QStringLiteral("ssl/server.log")));
        const bool logRead = log.open(QIODevice::ReadOnly);
        if (logRead)
            log.seek(log.size());

        Fixture::Ran ran = f.savePassword(secret + QChar(0) + QStringLiteral("rest"));
        QVERIFY2(ran.code == int(ExitCode::Usage), qPrintable(ran.output));
        QVERIFY2(ran.output.contains(QStringLiteral("NUL")), qPrintable(ran.output));
        QVERIFY2(!ran.output.contains(secret), qPrintable(ran.output));

        // The operator's row found, then a division by zero in the row's text.
        TS_EXEC(f.c.company.db(), "alter table emitent rename to emitent_tabel");
        TS_EXEC(f.c.company.db(), "create view emitent as select t.*, 1 / (length(t.emitent) - length(t.emitent)) as impartire "
                                  "from emitent_tabel t");
        ran = f.savePassword(secret);
        QVERIFY2(ran.code == int(ExitCode::LoginRefused), qPrintable(ran.output));
        QVERIFY2(ran.output.contains(QStringLiteral("division by zero")), qPrintable(ran.output));
        QVERIFY2(!ran.output.contains(secret), qPrintable(ran.output));
        if (!logRead)
            QSKIP("the test cluster's log cannot be read here");
        QTRY_VERIFY(log.bytesAvailable() > 0);
        const QByteArray written = log.readAll();
        QVERIFY2(written.contains("division by zero"), written.constData());
        QVERIFY2(!written.contains(secret.toUtf8()), written.constData());
    }

    // The session is cut after the server received an invoice's commit and
    // before its answer came: the run learns on a new session that the
    // invoice took, and counts and reports what the database holds.
    void commitWhoseAnswerWasLost()
    {
        Fixture f;
        QCOMPARE(f.savePassword(f.c.pass).code, 0);
        QCOMPARE(f.run().code, 0);
        const int waiting = f.count("select count(*) from log_baselinker_fact where json_doc_date >= current_date - 30");
        QVERIFY(waiting > 2);
        // In clear, so that the proxy sees the import's commit of the first
        // invoice (which begins the next one's transaction with it).
        LoopbackProxy company(ts::host(), ts::port());
        company.cutAfter("commit; begin");
        TS_EXEC(f.c.registry.db(), "update m_firma set port = ?", {company.port()});
        QFile ini(f.iniPath());
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QByteArray text = ini.readAll();
        ini.close();
        text.replace("[Registry]", "SslMode=disable\n[Registry]");
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(text);
        ini.close();
        const Fixture::Ran ran = f.run(true);
        QVERIFY2(company.cut(), qPrintable(ran.output));
        const int documents = f.count("select count(*) from doc");
        QVERIFY2(documents >= 1, qPrintable(ran.output));
        QVERIFY2(ran.code != 0, qPrintable(ran.output));
        const QString end = JournalFile(f.c.journalFile(company.port())).lastLineStartingWith(UnattendedRun::endLinePrefix);
        QVERIFY2(ran.output.contains(end) && end.contains(QStringLiteral("%1 importate").arg(documents)), qPrintable(QStringLiteral("%1 documents\n").arg(documents) + ran.output));
    }

    // The administrator's TLS settings reach every connection a run with
    // no window opens: --check's, --save-password's, --run's (the login and
    // the work) and the round's. With a root certificate that did not sign
    // the server's, each is refused; with the right one, each works.
    void administratorsTlsReachesEveryRun_data()
    {
        QTest::addColumn<QString>("registryHost");
        QTest::addColumn<QString>("companyHost");   // as the registry names the company's server
        QTest::addColumn<QString>("rootCert");
        QTest::addColumn<QString>("refusal");   // empty: every connection works
        QTest::addColumn<QList<int>>("codes");   // of --check, --save-password, --run and the round
        const QString own = qEnvironmentVariable("NOLVEX_TEST_PGCERT");
        QTest::newRow("the server's own root") << QString(ts::host()) << QString(ts::host()) << own << QString("") << QList<int>{0, 0, 0, 0};
        QTest::newRow("the registry under another name than the certificate's") << QString("localhost") << QString(ts::host()) << own << QString("does not match host name") << QList<int>{1, 8, 8, 8};
        QTest::newRow("the company's server under another name than the certificate's") << QString(ts::host()) << QString("localhost") << own << QString("does not match host name") << QList<int>{0, 8, 8, 8};
        QTest::newRow("another root") << QString(ts::host()) << QString(ts::host()) << qEnvironmentVariable("NOLVEX_TEST_STANDIN_CERT") << QString("certificate verify failed") << QList<int>{1, 8, 8, 8};
    }
    void administratorsTlsReachesEveryRun()
    {
        QFETCH(QString, registryHost);
        QFETCH(QString, companyHost);
        QFETCH(QString, rootCert);
        QFETCH(QString, refusal);
        QFETCH(QList<int>, codes);
        Fixture f;
        QCOMPARE(f.savePassword(f.c.pass).code, 0);
        TS_EXEC(f.c.registry.db(), "update m_firma set ip = ?", {companyHost});
        f.writeSettings(QString::number(ts::port()), QString(),
                        QStringLiteral("SslMode=verify-full\nSslRootCert=%1\n").arg(rootCert), registryHost);
        const QList<Fixture::Ran> runs{
            f.nolvex({QStringLiteral("--check")}),
            f.savePassword(f.c.pass),
            f.run(true),
            f.nolvex({QStringLiteral("--run"), QStringLiteral("--all-companies"), QStringLiteral("--user"), f.c.user}),
        };
        for (qsizetype i = 0; i < runs.size(); ++i) {
            const QString shown = QStringLiteral("code %1: ").arg(runs[i].code) + runs[i].arguments.join(' ') + QStringLiteral("\n") + runs[i].output.right(600);
            QVERIFY2(runs[i].code == codes[i], qPrintable(shown));
            QVERIFY2(codes[i] == 0 || runs[i].output.contains(refusal), qPrintable(shown));
        }
    }

    // The company's name typed in another case, at --save-password or at
    // --run: the registry's company, its password kept under the registry's
    // spelling, its one journal file.
    void companyNameInAnyCase_data()
    {
        QTest::addColumn<bool>("savedLower");
        QTest::addColumn<bool>("runLower");
        QTest::newRow("run in small letters") << false << true;
        QTest::newRow("kept in capitals") << true << false;
    }
    void companyNameInAnyCase()
    {
        QFETCH(bool, savedLower);
        QFETCH(bool, runLower);
        Fixture f;
        const auto typed = [&](bool changed) { return changed ? (savedLower ? f.c.name.toUpper() : f.c.name.toLower()) : f.c.name; };
        QCOMPARE(f.nolvex({QStringLiteral("--save-password"), QStringLiteral("--company"), typed(savedLower), QStringLiteral("--user"), f.c.user},
                          f.c.pass + '\n')
                     .code,
                 0);
        const Fixture::Ran ran = f.nolvex({QStringLiteral("--run"), QStringLiteral("--company"), typed(runLower), QStringLiteral("--user"), f.c.user});
        QVERIFY2(ran.code == 0, qPrintable(ran.output));
        QFile journal(f.journalFile());
        QVERIFY2(journal.open(QIODevice::ReadOnly), qPrintable(journal.fileName()));
        QVERIFY(journal.readAll().contains("cod de iesire 0"));
        QCOMPARE(QDir(QFileInfo(f.journalFile()).absolutePath()).entryList(QDir::Files).size(), 1);
    }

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
        QTest::newRow("wrong password kept") << "password" << false << 3
                                             << "autentificare refuzata: User, Password eronate; parola pastrata nu mai este a operatorului: "
                                                "pastrati-o din nou cu Nolvex --save-password --company \"Firma Automata ";
        QTest::newRow("no password kept") << "no password" << false << 7 << "Nicio parola pastrata pentru";
        QTest::newRow("the company's server not answering") << "server" << false << 8 << "autentificarea nu s-a putut face: Legatura cu baza";
        QTest::newRow("the token refused") << "token" << true << 9 << "BaseLinker a refuzat tokenul firmei";
    }
    void exitCodes()
    {
        QFETCH(QString, situation);
        QFETCH(bool, import);
        QFETCH(int, code);
        QFETCH(QString, said);
        // (The keyring keeps what the suite's other runs kept under their names.)
        Fixture f(situation == QLatin1String("no password") ? QStringLiteral("Firma Fara Parola") : QStringLiteral("Firma Automata"));
        if (situation != QLatin1String("no password"))
            QCOMPARE(f.savePassword(f.c.pass).code, 0);
        QSqlDatabase other = ts::TempDb::connectTo(f.c.company.name(), QStringLiteral("other operator"));
        if (situation == QLatin1String("lock")) {
            QVERIFY(ts::exec(other, QStringLiteral("select pg_advisory_lock(?)"), {SessionLock::retrievalKey}));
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
        } else if (situation == QLatin1String("server")) {
            // Nothing listens there: the standard port of a cluster this machine does not run.
            TS_EXEC(f.c.registry.db(), "update m_firma set port = ?", {ts::plainPort() + 1000});
        } else if (situation == QLatin1String("token")) {
            TS_EXEC(f.c.company.db(), "update config_baselinker set token = 'token-sters-din-panou'");
        }
        const Fixture::Ran ran = f.run(import);
        QVERIFY2(ran.code == code, qPrintable(QStringLiteral("%1\n%2").arg(ran.code).arg(ran.output)));
        const QString end = endLine(ran.output);
        QVERIFY2(end.contains(said) && end.endsWith(QStringLiteral("cod de iesire %1").arg(code)), qPrintable(ran.output));
        // (The registry names the server the run could not reach.)
        QCOMPARE(JournalFile(situation == QLatin1String("server") ? f.c.journalFile(ts::plainPort() + 1000) : f.journalFile())
                     .lastLineStartingWith(UnattendedRun::endLinePrefix),
                 end);
        // The invoice refused is named, with the ERP's reason, not only counted.
        if (situation == QLatin1String("buyer")) {
            const qint64 refused = ts::scalar(f.c.company.db(), QStringLiteral("select id_doc from log_baselinker_fact where err_ins_tresk is not null")).toLongLong();
            const QString why = ts::scalar(f.c.company.db(), QStringLiteral("select err_ins_tresk from log_baselinker_fact where id_doc = %1").arg(refused)).toString();
            QVERIFY2(ran.output.contains(QStringLiteral("Refuzata de TRESK: factura id_doc %1: ").arg(refused) + why.simplified()), qPrintable(ran.output));
        }
        if (situation == QLatin1String("lock")) {
            QCOMPARE(f.server.requests().size(), std::size_t(0));   // nothing asked of BaseLinker
            QCOMPARE(f.count("select count(*) from doc"), 0);
        }
        other.close();
    }

#ifndef Q_OS_WIN
    // A machine nobody is logged in to (a server, SSH, a timer at 06:00):
    // no session bus at all. The system's store cannot be reached, which
    // --check says and --run ends with, pointing at the files; with
    // [Credentials] Store=files the password is kept in a file only its
    // owner may read, --check finds the store answering, and the runs use
    // it. A file others may read is refused, as libpq refuses its password
    // file; a password systemd hands the service is taken from there.
    void passwordsInFilesWithoutADesktopSession()
    {
        Fixture f;
        QProcessEnvironment nobody = QProcessEnvironment::systemEnvironment();
        for (const char *variable : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
            nobody.remove(QString::fromLatin1(variable));
        const QStringList check{QStringLiteral("--check")};
        const QStringList run = QStringList{QStringLiteral("--run")} + f.who();

        Fixture::Ran ran = f.nolvex(check, QString(), nobody);
        QVERIFY2(ran.code == int(ExitCode::CheckFailed), qPrintable(ran.output));
        QVERIFY2(ran.output.contains(QStringLiteral("Secret Service): EROARE, ")), qPrintable(ran.output));
        ran = f.nolvex(QStringList{QStringLiteral("--save-password")} + f.who(), f.c.pass + '\n', nobody);
        QVERIFY2(ran.code == int(ExitCode::NoPassword) && ran.output.contains(QStringLiteral("Store=files")), qPrintable(ran.output));
        ran = f.nolvex(run, QString(), nobody);
        QVERIFY2(ran.code == int(ExitCode::NoPassword) && ran.output.contains(QStringLiteral("Store=files")), qPrintable(ran.output));

        const QString folder = f.dir.filePath(QStringLiteral("parole"));
        f.writeSettings(QString::number(ts::port()), QStringLiteral("[Credentials]\nStore=files\nFolder=%1\n").arg(folder));
        ran = f.nolvex(check, QString(), nobody);
        QVERIFY2(ran.output.contains(QStringLiteral("Depozitul de parole al rularilor (fisierele de parole din %1): OK").arg(folder)),
                 qPrintable(ran.output));
        ran = f.nolvex(QStringList{QStringLiteral("--save-password")} + f.who(), f.c.pass + '\n', nobody);
        QVERIFY2(ran.code == 0 && ran.output.contains(QStringLiteral("fisierele de parole din %1").arg(folder)), qPrintable(ran.output));
        const QString kept = QDir(folder).filePath(CredentialStore::fileName(CredentialStore::key(CredentialStore::Entry::Password, f.c.name, f.c.user)));
        QFile file(kept);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), f.c.pass);
        file.close();
        QCOMPARE(ts::othersWithAccess(kept).join(QStringLiteral(", ")), QString());
        QCOMPARE(ts::othersWithAccess(folder).join(QStringLiteral(", ")), QString());
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
        ran = f.nolvex(run, QString(), nobody);
        QVERIFY2(ran.code == int(ExitCode::Done), qPrintable(ran.output));
        QVERIFY(f.count("select count(*) from log_baselinker_fact") > 0);

        // Readable by others: refused, and said where.
        QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ReadOther));
        ran = f.nolvex(run, QString(), nobody);
        QVERIFY2(ran.code == int(ExitCode::NoPassword), qPrintable(ran.output));
        QVERIFY2(endLine(ran.output).contains(QStringLiteral("poate fi citit si de alti utilizatori (mod 0604)")), qPrintable(ran.output));
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));

        // A credential that systemd hands the service (LoadCredential=), the
        // folder holding none.
        QVERIFY(file.remove());
        QTemporaryDir handed;
        QFile credential(handed.filePath(CredentialStore::fileName(CredentialStore::key(CredentialStore::Entry::Password, f.c.name, f.c.user))));
        QVERIFY(credential.open(QIODevice::WriteOnly));
        credential.write((f.c.pass + QLatin1Char('\n')).toUtf8());
        credential.close();
        QVERIFY(credential.setPermissions(QFileDevice::ReadOwner));
        nobody.insert(QStringLiteral("CREDENTIALS_DIRECTORY"), handed.path());
        ran = f.nolvex(run, QString(), nobody);
        QVERIFY2(ran.code == int(ExitCode::Done), qPrintable(ran.output));
    }

    // Outside text (the company's name, the password file's path, whose
    // name always holds %2F) goes into the end line once, as it is: the
    // exit code stays at its place.
    void outsideTextSubstitutesOnce()
    {
        Fixture f(QStringLiteral("Firma 50%1 %2"));
        const QString folder = f.dir.filePath(QStringLiteral("parole"));
        f.writeSettings(QString::number(ts::port()), QStringLiteral("[Credentials]\nStore=files\nFolder=") + folder + QLatin1Char('\n'));
        QCOMPARE(f.savePassword(f.c.pass).code, 0);
        const QString kept = QDir(folder).filePath(CredentialStore::fileName(CredentialStore::key(CredentialStore::Entry::Password, f.c.name, f.c.user)));
        QVERIFY(kept.contains(QStringLiteral("%2")));
        QVERIFY(QFile::setPermissions(kept, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
        const Fixture::Ran ran = f.run();
        QCOMPARE(ran.code, int(ExitCode::NoPassword));
        QVERIFY2(endLine(ran.output).endsWith(QStringLiteral("; cod de iesire 7")), qPrintable(ran.output));
        QVERIFY2(endLine(ran.output).contains(kept), qPrintable(ran.output));
    }

    // The write-back's settings unreadable between the retrieval and the
    // write-back: the run ends with its end line and code, never the
    // runtime's abort; the import refuses nothing for them.
    void writeBackSettingsUnreadableEndTheRun()
    {
        Fixture f(QStringLiteral("Firma Setari Stricate"));
        ts::turnOnWriteBack(f.c.company.db());
        f.writeSettings(QString::number(ts::port()), QStringLiteral("[Credentials]\nStore=files\nFolder=%1\n").arg(f.dir.filePath(QStringLiteral("parole"))));
        QCOMPARE(f.savePassword(f.c.pass).code, 0);
        TS_EXEC(f.c.company.db(), "alter table nolvex_write_back_settings rename column camp_numar to camp");
        Fixture::Ran ran = f.run();
        QVERIFY2(ran.code == int(ExitCode::WriteBackFailed), qPrintable(ran.output));
        QVERIFY2(endLine(ran.output).contains(QStringLiteral("scrierea in BaseLinker nu s-a putut face: ")), qPrintable(ran.output));
        QVERIFY2(endLine(ran.output).contains(QStringLiteral("camp_numar lipseste")), qPrintable(ran.output));
        ran = f.run(true);
        QVERIFY2(ran.code == int(ExitCode::EndedEarly), qPrintable(ran.output));
        QVERIFY2(endLine(ran.output).contains(QStringLiteral("importul s-a oprit cu eroare dupa 0 importate, 0 refuzate")), qPrintable(ran.output));
        QCOMPARE(f.count("select count(*) from log_baselinker_fact where err_ins_tresk is not null"), 0);
    }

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
        QCOMPARE(ran.code, int(ExitCode::NoPassword));
        QVERIFY2(ran.output.contains(QStringLiteral("blocat")), qPrintable(ran.output));
        QVERIFY2(!ran.output.contains(QStringLiteral("Nicio parola pastrata")), qPrintable(ran.output));
        QVERIFY2(JournalFile(f.journalFile()).lastLineStartingWith(UnattendedRun::endLinePrefix).contains(QStringLiteral("blocat")),
                 qPrintable(ran.output));
        QCOMPARE(f.server.requests().size(), std::size_t(0));
    }
#endif

    // A stop while the write-back waits for the shop: the run ends as
    // stopped (5), says the write-back was stopped, and counts what it did.
    void stopDuringTheWriteBackIsAStop()
    {
#ifndef Q_OS_UNIX
        QSKIP("a Windows process gets no signals");
#else
        Fixture f(QStringLiteral("Firma Scriere Intrerupta"));
        ts::turnOnWriteBack(f.c.company.db());
        f.writeSettings(QString::number(ts::port()), QStringLiteral("[Credentials]\nStore=files\nFolder=%1\n").arg(f.dir.filePath(QStringLiteral("parole"))));
        QCOMPARE(f.savePassword(f.c.pass).code, 0);
        const QString fields = QStringLiteral("setOrderFields");
        f.server.addFault(fields, 2, StandInServer::Fault::Delay, 500, QString(), 8000);
        QProcess &p = f.start(QStringList{QStringLiteral("--run"), QStringLiteral("--import")} + f.who());
        QVERIFY(QTest::qWaitFor([&] { return f.server.callCount(fields) >= 2; }, 120000));
        ::kill(pid_t(p.processId()), SIGTERM);
        const Fixture::Ran ran = ts::finishProgram(p, 60000);
        QVERIFY2(ran.code == int(ExitCode::EndedEarly), qPrintable(ran.output));
        QVERIFY2(endLine(ran.output).contains(QStringLiteral(", scrierea in BaseLinker a fost oprita")), qPrintable(ran.output));
        QVERIFY2(endLine(ran.output).contains(QStringLiteral(", BaseLinker: ")), qPrintable(ran.output));
#endif
    }


    // A run killed after the shop took a write and before the run recorded
    // it: the next run reads that order back, records the write without
    // sending it again, and sends nothing twice.
    void writeBackKilledBetweenTheAnswerAndTheRecord()
    {
        Fixture f(QStringLiteral("Firma Scriere Oprita"));
        ts::turnOnWriteBack(f.c.company.db());
#ifdef Q_OS_UNIX
        // The Secret Service may be locked by an earlier case: files, as where nobody is logged in.
        f.writeSettings(QString::number(ts::port()), QStringLiteral("[Credentials]\nStore=files\nFolder=%1\n").arg(f.dir.filePath(QStringLiteral("parole"))));
#endif
        const Fixture::Ran saved = f.savePassword(f.c.pass);
        QVERIFY2(saved.code == 0, qPrintable(saved.output));
        const QString fields = QStringLiteral("setOrderFields");
        f.server.addFault(fields, 3, StandInServer::Fault::Delay, 500, QString(), 20000);
        QProcess &first = f.start(QStringList{QStringLiteral("--run"), QStringLiteral("--import")} + f.who());
        QVERIFY(QTest::qWaitFor([&] { return f.server.callCount(fields) >= 3; }, 120000));
        first.kill();
        QVERIFY(first.waitForFinished(30000));
        const auto calls = f.server.requests();
        qint64 cut = 0;
        int seen = 0;
        for (const StandInServer::Request &r : calls)
            if (r.method == fields && ++seen == 3)
                cut = QJsonDocument::fromJson(r.parameters.toUtf8()).object().value(QStringLiteral("order_id")).toInteger();
        QVERIFY(cut > 0);
        const int imported = f.count("select count(*) from doc");
        QVERIFY(imported > 3);
        QCOMPARE(f.count("select count(*) from nolvex_write_back"), imported);
        QCOMPARE(f.count("select count(*) from nolvex_write_back where field_at is not null"), 2);

        f.server.clearFaults();
        const Fixture::Ran ran = f.run(true);
        QVERIFY2(ran.code == int(ExitCode::Done), qPrintable(ran.output));
        QVERIFY2(endLine(ran.output).contains(QStringLiteral(", BaseLinker: %1 scrise, 0 esuate, 0 in asteptare").arg(imported - 2)),
                 qPrintable(ran.output));
        QSqlQuery q(f.c.company.db());
        QVERIFY(q.exec(QStringLiteral("select order_id, field_text from nolvex_write_back")));
        while (q.next()) {
            const StandInServer::OrderState o = f.server.order(q.value(0).toLongLong());
            QCOMPARE(o.status, qint64(7713));
            QCOMPARE(o.extraFields.value(QStringLiteral("24492")).toString(), q.value(1).toString());
            QCOMPARE(o.writes, 2);
        }
        QCOMPARE(f.count("select count(*) from nolvex_write_back where field_at is null or status_at is null"), 0);
        QCOMPARE(ts::scalar(f.c.company.db(), QStringLiteral("select order_id from nolvex_write_back where field_answer like 'citit inapoi%'"))
                     .toLongLong(),
                 cut);
    }

    // A failed write-back has its exit code, which the ERP's refusals
    // neither hide nor are hidden by; the next run, import or not, tries
    // it again.
    void writeBackFailureHasItsOwnCode()
    {
        Fixture f(QStringLiteral("Firma Scriere Esuata"));
        ts::turnOnWriteBack(f.c.company.db(), 7713, 0);   // refusals leave their order as it is
#ifdef Q_OS_UNIX
        // The Secret Service may be locked by an earlier case: files, as where nobody is logged in.
        f.writeSettings(QString::number(ts::port()), QStringLiteral("[Credentials]\nStore=files\nFolder=%1\n").arg(f.dir.filePath(QStringLiteral("parole"))));
#endif
        QCOMPARE(f.savePassword(f.c.pass).code, 0);
        QCOMPARE(f.run().code, int(ExitCode::Done));   // taken over, nothing imported: nothing to write
        QCOMPARE(f.count("select count(*) from nolvex_write_back"), 0);
        f.server.addFault(QStringLiteral("setOrderFields"), 0, StandInServer::Fault::Error);
        Fixture::Ran ran = f.run(true);
        const int imported = f.count("select count(*) from doc");
        QVERIFY2(ran.code == int(ExitCode::WriteBackFailed), qPrintable(ran.output));
        QVERIFY2(endLine(ran.output).contains(QStringLiteral(", BaseLinker: 0 scrise, %1 esuate, 0 in asteptare").arg(imported)),
                 qPrintable(ran.output));
        QVERIFY(ran.output.contains(QStringLiteral("ERROR_UNKNOWN")));

        // An invoice the ERP refuses as well: both said.
        TS_EXEC(f.c.company.db(), "insert into log_baselinker_fact (id_doc, json_doc, json_doc_date, json_doc_tip, json_doc_nr, json_cmd_c) "
                                  "values (999001, '{\"order_id\": 999001}', current_date, 'FactCI', 'FV 999001', "
                                  "'{\"status\":\"SUCCESS\",\"orders\":[{\"order_source\":\"personal\"}]}')");
        ran = f.run(true);
        QVERIFY2(ran.code == int(ExitCode::RefusedAndWriteBackFailed), qPrintable(ran.output));
        QVERIFY2(endLine(ran.output).contains(QStringLiteral("1 refuzate de TRESK, BaseLinker: ")), qPrintable(ran.output));

        f.server.clearFaults();
        ran = f.run();
        QVERIFY2(ran.code == int(ExitCode::Done), qPrintable(ran.output));
        QVERIFY2(endLine(ran.output).contains(QStringLiteral(", BaseLinker: %1 scrise, 0 esuate").arg(imported)), qPrintable(ran.output));
    }

    // --check says, for each company, whether write-back is off, or on
    // with statuses and a field its shop has, naming one that is missing.
    void checkSaysWhatWriteBackWrites()
    {
        Fixture f(QStringLiteral("Firma Scriere Verificata"));
        const QString item = QStringLiteral("Scrierea inapoi in BaseLinker pentru %1 la ").arg(f.c.company.name());
        const auto said = [&] {
            const QStringList lines = f.nolvex({QStringLiteral("--check")}).output.split('\n');
            const QStringList mine = lines.filter(item);
            return mine.size() == 1 ? mine.first().section(QStringLiteral(": "), 1) : lines.join('\n');
        };
        QCOMPARE(said(), QStringLiteral("OK, oprita (db/write_back.sql nu a fost rulat in aceasta baza de date)"));
        ts::turnOnWriteBack(f.c.company.db(), 7713, 0, 24492);
        QCOMPARE(said(), QStringLiteral("OK, pornita: statusul facturilor importate 7713 \"Inregistrata in TRESK\", "
                                        "campul suplimentar pentru numarul documentului 24492 \"Nr. TRESK\""));
        TS_EXEC(f.c.company.db(), "update nolvex_write_back_settings set status_refuzata = 99, camp_numar = 777");
        QCOMPARE(said(), QStringLiteral("EROARE, statusul facturilor refuzate 99 nu exista in BaseLinker-ul magazinului; "
                                        "campul suplimentar pentru numarul documentului 777 nu exista in BaseLinker-ul magazinului"));
        // Settings the runs could not use are said as the runs say them.
        TS_EXEC(f.c.company.db(), "alter table nolvex_write_back_settings drop constraint nolvex_write_back_settings_pkey");
        TS_EXEC(f.c.company.db(), "insert into nolvex_write_back_settings (status_importata) values (7713)");
        QCOMPARE(said(), QStringLiteral("EROARE, Setarile scrierii in BaseLinker din nolvex_write_back_settings nu se pot folosi: "
                                        "tabela are mai multe randuri, iar scrierea are nevoie de unul singur."));
        TS_EXEC(f.c.company.db(), "delete from nolvex_write_back_settings");
        QCOMPARE(said(), QStringLiteral("OK, oprita (nolvex_write_back_settings nu are niciun rand)"));

        // Every company of the registry is checked, however many.
        for (int i = 0; i < 60; ++i)
            TS_EXEC(f.c.registry.db(), "insert into m_firma (nume_firma, ip, port, db_name, pw_hash_type) values (?, ?, ?, ?, 'HashSHA2')",
                    {QStringLiteral("Firma Lipsa %1").arg(i), ts::host(), ts::port(), QStringLiteral("nolvex_lipsa_%1").arg(i)});
        const QString output = f.nolvex({QStringLiteral("--check")}).output;
        QVERIFY2(output.contains(QStringLiteral("conectat, baze de date ale firmelor inregistrate: 61")), qPrintable(output));
        QCOMPARE(output.count(QStringLiteral("Scrierea inapoi in BaseLinker pentru ")), 61);
    }
};

NOLVEX_TEST_MAIN(TestUnattended)
#include "tst_unattended.moc"
