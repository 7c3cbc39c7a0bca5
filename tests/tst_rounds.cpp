// Every company of the registry in one run without a window (`--run
// --all-companies`), and several such runs sharing a round through the
// registry: the real program against the test cluster and one BaseLinker
// stand-in serving every company's shop under its own token.
#include "TestSupport.h"
#include "TestMain.h"
#include "LoopbackProxy.h"
#include "ProgramFixture.h"

#include "StandInServer.h"
#include "core/unattended/CompanyRound.h"
#include "core/unattended/UnattendedRun.h"
#include "core/invoices/InvoiceLog.h"

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#ifndef Q_OS_WIN
#include <csignal>
#endif

class TestRounds : public QObject
{
    Q_OBJECT

    // A registry of companies, each with its database, its operator (the
    // same user everywhere, with one password), its shop at the stand-in and
    // its own token; the first `sharing` share one token (one shop).
    struct Office : ts::ProgramFixture
    {
        using Ran = ts::ProgramRun;
        explicit Office(int count, int invoices = 5, int sharing = 2, int requestsPerMinute = 100)
            : ts::ProgramFixture(StandInData::generate(99, 1, 30), QStringLiteral("unused"))
        {
            for (int i = 0; i < count; ++i) {
                const QString name = QStringLiteral("Firma %1 %2").arg(i, 2, 10, QLatin1Char('0')).arg(QCoreApplication::applicationPid());
                const QString token = i < sharing ? QStringLiteral("tok-shared") : QStringLiteral("tok-%1").arg(i);
                if (i == 0 || i >= sharing)
                    server.addShop(token, StandInData::generate(quint32(100 + i), invoices, 30));
                auto db = std::make_unique<ts::TempDb>(QStringLiteral("nolvex_tpl_company"));
                TS_EXEC(registry.db(), "insert into m_firma (nume_firma, ip, port, db_name, pw_hash_type) values (?, ?, ?, ?, 'HashSHA2')",
                        {name, ts::host(), ts::port(), db->name()});
                TS_EXEC(db->db(), "insert into emitent (emitent, operator_parola, eu_punct_lucru) values (?, encode(sha256(convert_to(?, 'UTF8')), 'hex'), 'PL1')",
                        {user, pass});
                TS_EXEC(db->db(), "insert into eu (denumire, cod_cci, jas_ip) values ('Firma SRL', 'RO 1', '10.0.0.5:8080')");
                enrol(db->db(), user, token);
                names << name;
                databases.push_back(std::move(db));
            }
            writeSettings(QStringLiteral("[Company]\nHost=%1\nPort=%2\nPassword=%3\n[Registry]\nHost=%1\nPort=%2\nPassword=%3\nDatabase=%4\n"
                                         "[BaseLinker]\nRequestsPerMinute=%5\n")
                              .arg(ts::host()).arg(ts::port()).arg(ts::password(), registry.name()).arg(requestsPerMinute).toUtf8());
        }
        // A run's own data folder, as a run on another machine has. On
        // Windows the folder is the user's profile, which the environment
        // does not move: the runs share it, as one user's runs on one
        // machine do.
        QString dataFolder(const QTemporaryDir &folders, const QString &name) const
        {
#ifdef Q_OS_WIN
            Q_UNUSED(folders);
            Q_UNUSED(name);
            return home.root();
#else
            return folders.filePath(name);
#endif
        }
        QProcessEnvironment environment(const QString &dataFolder = QString()) const
        {
            QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
            if (!dataFolder.isEmpty())
                e.insert(QStringLiteral("XDG_DATA_HOME"), dataFolder);
            return e;
        }
        // The office's user's run, with its data folder.
        QProcess *start(const QStringList &arguments, const QString &dataFolder = QString(), const QString &input = QString())
        {
            return &ts::ProgramFixture::start(arguments + QStringList{QStringLiteral("--user"), user},
                                              input.isNull() ? std::nullopt : std::optional<QByteArray>(input.toUtf8()),
                                              environment(dataFolder));
        }
        static Ran finish(QProcess *p, int timeoutMs = 240'000) { return ts::finishProgram(*p, timeoutMs); }
        Ran keepPassword() { return finish(start({QStringLiteral("--save-password"), QStringLiteral("--all-companies")}, QString(), pass + '\n')); }
        QStringList roundArguments(int parallel) const
        {
            return {QStringLiteral("--run"), QStringLiteral("--all-companies"), QStringLiteral("--parallel"), QString::number(parallel)};
        }
        // The registry reached through a proxy on that port, in clear for
        // the proxy to see the statements.
        void registryThrough(int port) const
        {
            QFile ini(iniPath());
            if (!ini.open(QIODevice::ReadOnly))
                qFatal("the settings file cannot be read");
            QString text = QString::fromUtf8(ini.readAll());
            ini.close();
            const QString direct = QStringLiteral("[Registry]\nHost=%1\nPort=%2").arg(ts::host()).arg(ts::port());
            if (!text.contains(direct))
                qFatal("the settings file names the registry otherwise");
            writeSettings(text.replace(direct, QStringLiteral("[Registry]\nSslMode=disable\nHost=%1\nPort=%2").arg(ts::host()).arg(port)).toUtf8());
        }
        int count(int company, const char *sql) const { return ts::scalar(databases[size_t(company)]->db(), QString::fromLatin1(sql)).toInt(); }

        ts::TempDb registry{QStringLiteral("nolvex_tpl_registry")};
        std::vector<std::unique_ptr<ts::TempDb>> databases;
        QStringList names;
        QString user = QStringLiteral("contabil");
        QString pass = QStringLiteral("Parola-Birou1");
    };

    // The report's row of a company: its code column ("-" when it was not
    // this run's), empty when the table has no row for it.
    static QString codeIn(const QString &output, const QString &company)
    {
        const QRegularExpression row(QStringLiteral("^%1 +(\\S+) ").arg(QRegularExpression::escape(company)),
                                     QRegularExpression::MultilineOption);
        const QRegularExpressionMatch m = row.match(output);
        return m.hasMatch() ? m.captured(1) : QString();
    }
    // The runs each company's journal files say ended, in these data folders.
    static QHash<QString, int> endLines(QStringList dataFolders)
    {
        QHash<QString, int> ends;
        dataFolders.removeDuplicates();
        for (const QString &folder : std::as_const(dataFolders)) {
            // An empty name would walk the working folder and all below it.
            if (folder.isEmpty())
                continue;
            QDirIterator it(folder, {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile f(it.next());
                if (f.open(QIODevice::ReadOnly))
                    ends[QFileInfo(f).fileName()] += int(f.readAll().count(UnattendedRun::endLinePrefix.toUtf8()));
            }
        }
        return ends;
    }

private slots:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Nolvex")); }

    // --save-password --all-companies where the store cannot keep: each
    // company says so, a company refusing the password too, and the code
    // is the store's (no password kept), never the runtime's abort.
    void keepPasswordWhereTheStoreCannotKeep_data()
    {
        QTest::addColumn<bool>("oneRefuses");
        QTest::newRow("every login passes") << false;
        QTest::newRow("a company refuses the password") << true;
    }
    void keepPasswordWhereTheStoreCannotKeep()
    {
#ifdef Q_OS_WIN
        QSKIP("a store that cannot keep is made here of password files, which are Linux's");
#endif
        QFETCH(bool, oneRefuses);
        Office office(2);
        QFile blocker(office.dir.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QFile ini(office.iniPath());
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QByteArray settings = ini.readAll();
        ini.close();
        office.writeSettings(settings + "[Credentials]\nStore=files\nFolder=" + blocker.fileName().toUtf8() + "/parole\n");
        if (oneRefuses)
            TS_EXEC(office.databases[1]->db(), "update emitent set operator_parola = 'a lui'");
        const Office::Ran ran = office.keepPassword();
        QVERIFY2(ran.code == int(ExitCode::NoPassword), qPrintable(ran.output));
        for (const QString &name : std::as_const(office.names))
            QVERIFY2(ran.output.contains(QStringLiteral("Nepastrata: ") + name + QStringLiteral(": ")), qPrintable(ran.output));
        QVERIFY2(ran.output.contains(QStringLiteral("Parola s-a pastrat pentru 0 din 2 firme.")), qPrintable(ran.output));
    }

    // One run over a registry: each company where the user has a kept
    // password runs once, with its own invoices; one whose retrieval
    // another holds is busy, at once; one that is not the user's is listed
    // and left; the exit code is the worst of those that ran.
    void everyCompanyOnce()
    {
        Office office(10);
        // Not this user's company: he is no operator there.
        TS_EXEC(office.databases[8]->db(), "delete from aplicatie_mob_emitent");
        TS_EXEC(office.databases[8]->db(), "delete from emitent");
        // His company, but it keeps another password for him.
        TS_EXEC(office.databases[9]->db(), "update emitent set operator_parola = 'a lui'");
        Office::Ran ran = office.keepPassword();
        QVERIFY2(ran.code == 0, qPrintable(ran.output));
        QVERIFY2(ran.output.contains(QStringLiteral("Nepastrata: %1: User, Password eronate\n").arg(office.names[8])), qPrintable(ran.output));
        QVERIFY2(ran.output.contains(QStringLiteral("Nepastrata: %1: User, Password eronate (operatorul contabil este al firmei, parola nu)")
                                         .arg(office.names[9])),
                 qPrintable(ran.output));
        QVERIFY2(ran.output.contains(QStringLiteral("Parola s-a pastrat pentru 8 din 10 firme.")), qPrintable(ran.output));

        // Another operator's window runs company 3's retrieval.
        QSqlDatabase other = ts::TempDb::connectTo(office.databases[3]->name(), QStringLiteral("window of company 3"));
        QVERIFY(ts::exec(other, QStringLiteral("select pg_advisory_lock(?)"), {SessionLock::retrievalKey}));
        ran = Office::finish(office.start(office.roundArguments(4) + QStringList{QStringLiteral("--import")}));
        // The refused password counts, and is the worst.
        QVERIFY2(ran.code == int(ExitCode::LoginRefused), qPrintable(ran.output));
        QVERIFY2(ran.output.contains(QStringLiteral("parola operatorului contabil a fost refuzata aici la --save-password")), qPrintable(ran.output));
        for (int i = 0; i < 10; ++i) {
            const QString expected = i == 3 ? QStringLiteral("4") : i == 8 ? QStringLiteral("-") : i == 9 ? QStringLiteral("3") : QStringLiteral("0");
            QVERIFY2(codeIn(ran.output, office.names[i]) == expected, qPrintable(office.names[i] + '\n' + ran.output));
            if (i != 3 && i != 8 && i != 9) {
                QCOMPARE(office.count(i, "select count(*) from log_baselinker_fact"), 5);
                QCOMPARE(office.count(i, "select count(*) from log_baselinker_fact where json_cmd_c is null"), 0);
            }
        }
        QCOMPARE(office.count(3, "select count(*) from log_baselinker_fact"), 0);
        // One end line in each company's journal file that ran.
        const QHash<QString, int> ends = endLines({office.home.root()});
        int ended = 0;
        for (int count : ends)
            ended += count;
        QCOMPARE(ended, 8);
        other.close();
    }

    // A company of the round costs its database one session, write-back on
    // as off: the login's, which the retrieval, the import and the
    // write-back all go over.
    void aCompanyCostsOneSession_data()
    {
        QTest::addColumn<bool>("writeBack");
        QTest::newRow("write-back off") << false;
        QTest::newRow("write-back on") << true;
    }
    void aCompanyCostsOneSession()
    {
        QFETCH(bool, writeBack);
        Office office(2, 5, 0);
        if (writeBack) {
            for (const auto &db : office.databases)
                ts::turnOnWriteBack(db->db());
        }
        QCOMPARE(office.keepPassword().code, 0);
        // The sessions each database has had, as the server counts them once they end.
        const auto sessions = [&] {
            QList<qint64> counted;
            QSqlQuery q(office.registry.db());
            q.exec(QStringLiteral("select pg_stat_clear_snapshot()"));
            for (const auto &db : office.databases) {
                q.prepare(QStringLiteral("select sessions from pg_stat_database where datname = ?"));
                q.addBindValue(db->name());
                counted << (q.exec() && q.next() ? q.value(0).toLongLong() : -1);
            }
            return counted;
        };
        // Every session the password's check opened has ended and is counted.
        QTest::qWait(1000);
        const QList<qint64> before = sessions();
        const Office::Ran ran = Office::finish(office.start(office.roundArguments(2) + QStringList{QStringLiteral("--import")}));
        QVERIFY2(ran.code == 0, qPrintable(ran.output));
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(office.count(i, "select count(*) from log_baselinker_fact"), 5);
            if (writeBack)
                QVERIFY2(office.count(i, "select count(*) from nolvex_write_back where status_answer like '%SUCCESS%'") > 0, qPrintable(ran.output));
        }
        QList<qint64> once;
        for (const qint64 n : std::as_const(before))
            once << n + 1;
        QTRY_COMPARE_WITH_TIMEOUT(sessions(), once, 10'000);
    }

    // A company name with a line break and a terminal's escape sequence in
    // it: the report shows the name written out, forges no line for a
    // company that does not exist, and sends nothing raw to the terminal.
    void namesCannotForgeTheReport()
    {
        Office office(2);
        const QString forged = QStringLiteral("Firma Falsa");
        const QString name = office.names[0] + QStringLiteral("\n") + forged + QStringLiteral("  0  9  9  9  0  0.1  gata\x1b[2J");
        TS_EXEC(office.registry.db(), "update m_firma set nume_firma = ? where nume_firma = ?", {name, office.names[0]});
        QCOMPARE(office.keepPassword().code, 0);
        const Office::Ran ran = Office::finish(office.start(office.roundArguments(2)));
        QVERIFY2(ran.code == 0, qPrintable(ran.output));
        QVERIFY2(!ran.output.contains(QChar(0x1b)), qPrintable(ran.output));
        const QStringList lines = ran.output.split(QLatin1Char('\n'));
        for (const QString &line : lines)
            QVERIFY2(!line.startsWith(forged), qPrintable(ran.output));
        QVERIFY2(ran.output.contains(office.names[0] + QStringLiteral("\\u000a") + forged), qPrintable(ran.output));
        QVERIFY2(codeIn(ran.output, office.names[1]) == QLatin1String("0"), qPrintable(ran.output));
    }

    // A run that joins the round after another has done a company (and is
    // still at its next one) finds that company claimed: a claim is kept
    // until the run that holds it ends, never let go as its company ends.
    void claimOfADoneCompanyIsKept()
    {
        Office office(2);
        QCOMPARE(office.keepPassword().code, 0);
        office.server.addFault(QStringLiteral("getInvoices"), 0, StandInServer::Fault::Delay, 200, QString(), 1500);
        QTemporaryDir folders;
        QProcess *first = office.start(office.roundArguments(1), office.dataFolder(folders, QStringLiteral("first")));
        QString firstOutput;
        // The first company's journal is printed as it ends.
        QVERIFY(QTest::qWaitFor([&] {
            firstOutput += QString::fromUtf8(first->readAllStandardOutput());
            return firstOutput.contains(QStringLiteral("=== %1 ===").arg(office.names[0]));
        }, 60'000));
        QVERIFY2(first->state() == QProcess::Running, qPrintable(firstOutput));
        const Office::Ran second = Office::finish(office.start(office.roundArguments(1), office.dataFolder(folders, QStringLiteral("second"))));
        const Office::Ran firstRan = Office::finish(first);
        firstOutput += firstRan.output;
        QVERIFY2(codeIn(second.output, office.names[0]) == QLatin1String("-"), qPrintable(second.output));
        QVERIFY2(codeIn(firstOutput, office.names[0]) == QLatin1String("0"), qPrintable(firstOutput));
    }

    // Two or three runs started together over 30 companies: each company
    // runs exactly once, in one of them, and every run ends well.
    void runsShareTheRound_data()
    {
        QTest::addColumn<int>("runs");
        QTest::newRow("two") << 2;
        QTest::newRow("three") << 3;
    }
    void runsShareTheRound()
    {
        QFETCH(int, runs);
        Office office(30);
        QCOMPARE(office.keepPassword().code, 0);
        // Long enough for the runs to meet.
        office.server.addFault(QStringLiteral("getInvoices"), 0, StandInServer::Fault::Delay, 200, QString(), 100);
        QTemporaryDir folders;
        QStringList dataFolders;
        QList<QProcess *> started;
        for (int r = 0; r < runs; ++r) {
            dataFolders << office.dataFolder(folders, QString::number(r));
            started << office.start(office.roundArguments(2), dataFolders.last());
        }
        QStringList outputs;
        for (QProcess *p : started) {
            const Office::Ran ran = Office::finish(p);
            QVERIFY2(ran.code == 0, qPrintable(ran.output));
            outputs << ran.output;
        }
        const QHash<QString, int> ends = endLines(dataFolders);
        QCOMPARE(ends.size(), 30);
        for (auto it = ends.begin(); it != ends.end(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
        for (const QString &company : std::as_const(office.names)) {
            int ranHere = 0;
            for (const QString &output : std::as_const(outputs))
                ranHere += codeIn(output, company) == QLatin1String("0");
            // The test's message is cut short: the runs' whole outputs go to the log.
            if (ranHere != 1)
                qWarning().noquote() << outputs.join(QStringLiteral("\n----\n"));
            QVERIFY2(ranHere == 1, qPrintable(company + QStringLiteral(" ran in %1 runs' tables (their outputs above)").arg(ranHere)));
        }
        // Each run did some of the work.
        for (const QString &output : std::as_const(outputs))
            QVERIFY(output.contains(QStringLiteral("luata de alt Nolvex in aceasta runda")));
    }

    // A run killed in the middle: the other goes on to the end; the company
    // the killed one was working on is left as one killed run leaves it (its
    // retrieval lock free, what was stored stays); none is forgotten.
    void killedRunLeavesTheRest()
    {
        Office office(30);
        QCOMPARE(office.keepPassword().code, 0);
        office.server.addFault(QStringLiteral("getInvoices"), 0, StandInServer::Fault::Delay, 200, QString(), 150);
        QTemporaryDir folders;
        const QStringList dataFolders{office.dataFolder(folders, QStringLiteral("killed")),
                                      office.dataFolder(folders, QStringLiteral("survivor"))};
        QProcess *killed = office.start(office.roundArguments(1), dataFolders[0]);
        QProcess *survivor = office.start(office.roundArguments(1), dataFolders[1]);
        QVERIFY(QTest::qWaitFor([&] {
            int n = 0;
            for (int c : endLines({dataFolders[0]}))
                n += c;
            return n >= 3;
        }, 120'000));
        killed->kill();
        QVERIFY(killed->waitForFinished(30'000));
        const Office::Ran ran = Office::finish(survivor);
        QVERIFY2(ran.code == 0, qPrintable(ran.output));
        const QHash<QString, int> ends = endLines(dataFolders);
        // At most the one the killed run was in has no end.
        QVERIFY2(ends.size() >= 29, qPrintable(QString::number(ends.size())));
        for (int i = 0; i < 30; ++i) {
            QSqlDatabase db = office.databases[size_t(i)]->db();
            QVERIFY2(ts::scalar(db, QStringLiteral("select pg_try_advisory_lock(?)"), {SessionLock::retrievalKey}).toBool(),
                     qPrintable(office.names[i]));
            ts::exec(db, QStringLiteral("select pg_advisory_unlock_all()"));
        }
    }

    // Companies sharing one token, all at once, against a shop that blocks
    // the token past its limit counted on each call's arrival: their calls
    // together stay within it (one limit, shared by their threads), and
    // the token is never blocked.
    void companiesOfOneTokenShareItsLimit()
    {
        constexpr int companies = 8, perMinute = 10;
        Office office(companies, 5, companies, perMinute);
        office.server.setRateLimit(perMinute, 60'000);
        office.server.setReplyTime(50);
        QCOMPARE(office.keepPassword().code, 0);
        const Office::Ran ran = Office::finish(office.start(office.roundArguments(companies)));
        QVERIFY2(ran.code == 0, qPrintable(ran.output));
        // More calls than one window allows: the limit was reached and held.
        QVERIFY2(office.server.requests().size() > std::size_t(perMinute), qPrintable(QString::number(office.server.requests().size())));
        QVERIFY2(!office.server.wasBlocked(), qPrintable(ran.output));
    }

    // A company waiting out its token's block holds no place: with one
    // company at a time, another token's company runs meanwhile.
    void companyWaitingOutABlockLeavesItsPlace()
    {
        Office office(2, 5, 0);
        QCOMPARE(office.keepPassword().code, 0);
        office.server.addFault(QStringLiteral("getInvoices"), 1, StandInServer::Fault::BlockedFor, 200, QString(), 3000);
        const Office::Ran ran = Office::finish(office.start(office.roundArguments(1)));
        QVERIFY2(ran.code == 0, qPrintable(ran.output));
        const std::vector<StandInServer::Request> requests = office.server.requests();
        QVERIFY(!requests.empty());
        const QString blocked = requests.front().token;
        std::size_t retry = 0;
        for (std::size_t i = 1; i < requests.size() && retry == 0; ++i)
            if (requests[i].token == blocked)
                retry = i;
        QVERIFY2(retry > 1, "the other company made no call while the first waited out its block");
        for (std::size_t i = 1; i < retry; ++i)
            QVERIFY(requests[i].token != blocked);
    }

    // The round's registry session, which holds its claims, is cut in the
    // middle of the round: every company of the registry is in the table
    // with what became of it, the one whose claim met the lost session too.
    void lostClaimsSessionListsEveryCompany()
    {
        Office office(4);
        QCOMPARE(office.keepPassword().code, 0);
        office.server.addFault(QStringLiteral("getInvoices"), 0, StandInServer::Fault::Delay, 200, QString(), 400);
        QProcess *p = office.start(office.roundArguments(1));
        QVERIFY(QTest::qWaitFor([&] { return office.server.callCount(QStringLiteral("getInvoices")) >= 1; }, 60'000));
        // The session holding the round's shared lock.
        QVERIFY(ts::exec(office.registry.db(),
                         QStringLiteral("select pg_terminate_backend(pid) from pg_locks where locktype = 'advisory' and mode = 'ShareLock' "
                                        "and database = (select oid from pg_database where datname = current_database())")));
        const Office::Ran ran = Office::finish(p);
        QVERIFY2(ran.code == int(ExitCode::EndedEarly), qPrintable(ran.output));
        for (const QString &company : std::as_const(office.names))
            QVERIFY2(!codeIn(ran.output, company).isEmpty(), qPrintable(company + '\n' + ran.output));
        QVERIFY2(ran.output.contains(QStringLiteral("neinceputa: legatura cu registrul")), qPrintable(ran.output));
    }

    // One company's database server freezes in the middle of the round
    // (alive, its sockets open, no answer again): that company ends failed
    // after the settings' bound, every other company runs to its end, and
    // the table says which failed.
    void frozenCompanyServerFailsOnlyThatCompany()
    {
        Office office(3, 5, 0);
        QCOMPARE(office.keepPassword().code, 0);
        LoopbackProxy frozenServer(ts::host(), ts::port());
        TS_EXEC(office.registry.db(), "update m_firma set port = ? where nume_firma = ?", {frozenServer.port(), office.names[1]});
        QFile ini(office.iniPath());
        QVERIFY(ini.open(QIODevice::Append));
        ini.write("[Database]\nAnswerTimeoutSeconds=2\n");
        ini.close();
        // Frozen once that company is at its first page of invoices.
        StandInServer::FaultRule freeze{QStringLiteral("getInvoices"), 0, StandInServer::Fault::None, 500, QString(), 0, {}};
        freeze.before = [&frozenServer, &office] {
            const std::vector<StandInServer::Request> requests = office.server.requests();
            if (!requests.empty() && requests.back().token == QLatin1String("tok-1"))
                frozenServer.freeze();
        };
        office.server.addFault(freeze);
        const Office::Ran ran = Office::finish(office.start(office.roundArguments(1)));
        QVERIFY2(ran.code == int(ExitCode::EndedEarly), qPrintable(ran.output));
        QVERIFY2(codeIn(ran.output, office.names[1]) == QLatin1String("5"), qPrintable(ran.output));
        QVERIFY2(codeIn(ran.output, office.names[2]) == QLatin1String("0"), qPrintable(ran.output));
        QVERIFY2(ran.output.contains(QStringLiteral("nu a raspuns in 2 s")), qPrintable(ran.output));
    }

    // A run of the round frozen in the middle of a company (a suspended
    // machine): the other runs do every other company, then say whom they
    // wait for and wait no longer than --peer-wait, and end with their table.
    void frozenPeerIsWaitedForWithinABound()
    {
#ifdef Q_OS_WIN
        QSKIP("a Windows process cannot be frozen with a signal");
#else
        Office office(4);
        QCOMPARE(office.keepPassword().code, 0);
        office.server.addFault(QStringLiteral("getInvoices"), 0, StandInServer::Fault::Delay, 200, QString(), 400);
        QTemporaryDir folders;
        QProcess *frozen = office.start(office.roundArguments(1), office.dataFolder(folders, QStringLiteral("frozen")));
        QVERIFY(QTest::qWaitFor([&] { return office.server.callCount(QStringLiteral("getInvoices")) >= 1; }, 60'000));
        QVERIFY(frozen->state() == QProcess::Running && frozen->processId() > 0);
        ::kill(pid_t(frozen->processId()), SIGSTOP);
        const auto thaw = qScopeGuard([frozen] {
            ::kill(pid_t(frozen->processId()), SIGCONT);
            frozen->kill();
            frozen->waitForFinished(10'000);
        });
        QProcess *waiting = office.start(office.roundArguments(4) + QStringList{QStringLiteral("--peer-wait"), QStringLiteral("2")},
                                         office.dataFolder(folders, QStringLiteral("waiting")));
        // Without a bound it waits as long as the other is frozen.
        const bool ended = waiting->waitForFinished(90'000);
        const QString output = QString::fromUtf8(waiting->readAllStandardOutput() + waiting->readAllStandardError());
        QVERIFY2(ended, qPrintable(output));
        QVERIFY2(waiting->exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("Runda asteapta ca celelalte rulari ale ei (sesiunile registrului: ")), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("nu s-au terminat in 2 s; aceasta rulare se incheie fara ele")), qPrintable(output));
        // The frozen run's company is its own; every other was done here.
        int done = 0;
        for (const QString &company : std::as_const(office.names))
            done += codeIn(output, company) == QLatin1String("0");
        QCOMPARE(done, office.names.size() - 1);
#endif
    }

    // A session of the registry as a run of the round at work holds it:
    // the round's lock shared and the run's own.
    static QSqlDatabase runAtWork(const Office &office, const QString &name)
    {
        QSqlDatabase peer = ts::TempDb::connectTo(office.registry.name(), name);
        if (!ts::exec(peer, QStringLiteral("select pg_advisory_lock(cast(? as bigint) | pg_backend_pid())"), {SessionLock::roundRunKey(0)})
            || !ts::exec(peer, QStringLiteral("select pg_advisory_lock_shared(?)"), {SessionLock::roundKey}))
            qFatal("the round's locks could not be taken");
        return peer;
    }
    static int waitingForALock(QSqlDatabase db)
    {
        return ts::scalar(db, QStringLiteral("select count(*) from pg_stat_activity where wait_event = 'advisory'")).toInt();
    }

    // Another run of the round still at work: this one waits for it asleep
    // on the server, and a stop ends that wait at once, not at --peer-wait's
    // bound, with the wait's end said and the companies done here kept. The
    // server's side of the wait ends too: left waiting, it would hold this
    // run's claims until the bound.
    void stopEndsThePeerWait()
    {
#ifdef Q_OS_WIN
        QSKIP("a Windows process gets no signals");
#else
        Office office(1);
        QCOMPARE(office.keepPassword().code, 0);
        QSqlDatabase peer = runAtWork(office, QStringLiteral("another run of the round"));
        QProcess *p = office.start(office.roundArguments(1) + QStringList{QStringLiteral("--peer-wait"), QStringLiteral("600")});
        QVERIFY(QTest::qWaitFor([&] { return waitingForALock(peer) == 1; }, 60'000));
        ::kill(pid_t(p->processId()), SIGTERM);
        const Office::Ran ran = Office::finish(p, 30'000);
        QVERIFY2(ran.code == int(ExitCode::Done), qPrintable(ran.output));
        QVERIFY2(ran.output.contains(QStringLiteral("Asteptarea celorlalte rulari ale rundei a fost oprita.")), qPrintable(ran.output));
        QCOMPARE(codeIn(ran.output, office.names[0]), QStringLiteral("0"));
        QVERIFY(QTest::qWaitFor([&] { return waitingForALock(peer) == 0; }, 10'000));
#endif
    }

    // A run that joins the round while another, done, waits for a third:
    // it is not held up, takes none of the companies the one waiting did,
    // and all end once the third does.
    void runJoiningAWaitingRoundIsNotHeldUp()
    {
        Office office(3);
        QCOMPARE(office.keepPassword().code, 0);
        QSqlDatabase third = runAtWork(office, QStringLiteral("a third run of the round"));
        QTemporaryDir folders;
        QProcess *done = office.start(office.roundArguments(2), office.dataFolder(folders, QStringLiteral("done")));
        QVERIFY(QTest::qWaitFor([&] { return waitingForALock(third) == 1; }, 60'000));
        QProcess *joining = office.start(office.roundArguments(2), office.dataFolder(folders, QStringLiteral("joining")));
        QVERIFY(QTest::qWaitFor([&] { return waitingForALock(third) == 2; }, 60'000));
        // Both wait for the third run alone; it ends.
        QVERIFY(ts::exec(third, QStringLiteral("select pg_advisory_unlock_all()")));
        const Office::Ran first = Office::finish(done, 30'000);
        const Office::Ran second = Office::finish(joining, 30'000);
        QVERIFY2(first.code == 0 && second.code == 0, qPrintable(first.output + QStringLiteral("\n----\n") + second.output));
        for (const QString &company : std::as_const(office.names)) {
            QCOMPARE(codeIn(first.output, company), QStringLiteral("0"));
            QVERIFY2(codeIn(second.output, company) != QLatin1String("0"), qPrintable(second.output));
        }
    }

    // The registry's session cut after the round's lock was taken, and
    // opened anew by the read of the company list: claims taken on it would
    // hold nothing of the round, and another run could redo a company.
    // Every company is listed as not begun, and the round ends early.
    void claimsOnlyOnTheRoundsSession()
    {
        Office office(2);
        QCOMPARE(office.keepPassword().code, 0);
        LoopbackProxy registry(ts::host(), ts::port());
        office.registryThrough(registry.port());
        registry.cutAfter("from m_firma order by nume_firma");
        const Office::Ran ran = Office::finish(office.start(office.roundArguments(1)));
        QVERIFY(registry.cut());
        QVERIFY2(ran.code == int(ExitCode::EndedEarly), qPrintable(ran.output));
        for (const QString &company : std::as_const(office.names))
            QVERIFY2(codeIn(ran.output, company) == QLatin1String("5"), qPrintable(company + '\n' + ran.output));
        QVERIFY2(ran.output.contains(QStringLiteral("neinceputa: legatura cu registrul")), qPrintable(ran.output));
        QCOMPARE(office.count(0, "select count(*) from log_baselinker_fact") + office.count(1, "select count(*) from log_baselinker_fact"), 0);
    }

    // The registry stops answering (its server frozen, its sockets open) at
    // the round's start, at a company's claim or at the round's end: the
    // stop ends the round within seconds, not after the answer's time-out
    // (300 s unless told), and the table says what became of each company.
    void registryThatStopsAnsweringHearsTheStop_data()
    {
        QTest::addColumn<QByteArray>("frozenAt");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("said");
        QTest::newRow("the round's lock") << QByteArray("pg_advisory_lock_shared") << int(ExitCode::EndedEarly)
                                          << QStringLiteral("Runda a fost oprita inainte ca registrul firmelor sa fie citit (Nolvex a primit semnalul SIGTERM");
        QTest::newRow("a claim") << QByteArray("pg_try_advisory_lock(") << int(ExitCode::EndedEarly)
                                 << QStringLiteral("oprita inainte de a incepe");
        QTest::newRow("the end") << QByteArray("pg_advisory_unlock_shared") << int(ExitCode::Done)
                                 << QStringLiteral("Asteptarea celorlalte rulari ale rundei a fost oprita.");
    }
    void registryThatStopsAnsweringHearsTheStop()
    {
#ifdef Q_OS_WIN
        QSKIP("a Windows process gets no signals");
#else
        QFETCH(QByteArray, frozenAt);
        QFETCH(int, code);
        QFETCH(QString, said);
        Office office(2);
        QCOMPARE(office.keepPassword().code, 0);
        LoopbackProxy registry(ts::host(), ts::port());
        office.registryThrough(registry.port());
        registry.freezeAt(frozenAt);
        QProcess *p = office.start(office.roundArguments(1));
        QVERIFY(QTest::qWaitFor([&] { return registry.frozen(); }, 60'000));
        ::kill(pid_t(p->processId()), SIGTERM);
        const Office::Ran ran = Office::finish(p, 45'000);
        QVERIFY2(ran.code == code, qPrintable(QStringLiteral("exit code %1\n").arg(ran.code) + ran.output));
        QVERIFY2(ran.output.contains(said), qPrintable(ran.output));
        if (code == int(ExitCode::EndedEarly) && !frozenAt.startsWith("pg_advisory_lock_shared")) {
            for (const QString &company : std::as_const(office.names))
                QVERIFY2(codeIn(ran.output, company) == QLatin1String("5"), qPrintable(company + '\n' + ran.output));
        }
#endif
    }

    // The scheduler's end, or the terminal or SSH session closing: every
    // company running stops at a page's end, the rest do not begin; each is
    // reported as stopped, and the table comes.
    void stopReachesEveryCompany_data()
    {
        QTest::addColumn<int>("signal");
#ifndef Q_OS_WIN
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
#endif
    }
    void stopReachesEveryCompany()
    {
#ifdef Q_OS_WIN
        QSKIP("a Windows process gets no signals");
#else
        QFETCH(int, signal);
        Office office(8, 250);
        QCOMPARE(office.keepPassword().code, 0);
        office.server.addFault(QStringLiteral("getInvoices"), 0, StandInServer::Fault::Delay, 200, QString(), 400);
        QProcess *p = office.start(office.roundArguments(4));
        QVERIFY(QTest::qWaitFor([&] { return office.server.callCount(QStringLiteral("getInvoices")) >= 4; }, 60'000));
        ::kill(pid_t(p->processId()), signal);
        const Office::Ran ran = Office::finish(p);
        QVERIFY2(ran.code == int(ExitCode::EndedEarly), qPrintable(QStringLiteral("exit code %1\n").arg(ran.code) + ran.output));
        for (const QString &company : std::as_const(office.names))
            QVERIFY2(codeIn(ran.output, company) == QLatin1String("5"), qPrintable(company + '\n' + ran.output));
        QVERIFY2(ran.output.contains(QStringLiteral("oprita inainte de a incepe")), qPrintable(ran.output));
        QVERIFY2(ran.output.contains(QStringLiteral("preluarea a fost oprita")), qPrintable(ran.output));
        // Said as what it was: the scheduler or the session, not the operator.
        QVERIFY2(ran.output.contains(QStringLiteral("Preluare oprita: Nolvex a primit semnalul %1").arg(signal == SIGTERM ? "SIGTERM" : "SIGHUP")),
                 qPrintable(ran.output));
        QVERIFY2(!ran.output.contains(QStringLiteral("de operator")), qPrintable(ran.output));
#endif
    }
};

NOLVEX_TEST_MAIN(TestRounds)
#include "tst_rounds.moc"
