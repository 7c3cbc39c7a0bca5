// Disconnected mode: a connection the server dropped between two uses is
// made afresh; reads are retried once, writes never sent twice.
#include "TestSupport.h"
#include "TestMain.h"

#include "core/common/AppError.h"
#include "core/common/RunStopped.h"
#include "core/db/Rows.h"
#include "core/db/StatementCanceller.h"
#include "core/db/Databases.h"
#include "core/db/InstallationCheck.h"
#include "core/login/Session.h"
#include "gui/login/LoginDialog.h"
#include "core/login/LoginService.h"

#include <QDir>
#include <QScopeGuard>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

class TestConnection : public QObject
{
    Q_OBJECT

    static void pointAt(Databases &databases, const ts::TempDb &db)
    {
        databases.company.setServer(ts::host());
        databases.company.setPort(ts::port());
        databases.company.setDatabase(db.name());
    }

    // A settings file in the folder holding exactly these bytes: its path.
    static QString writtenSettings(const QTemporaryDir &dir, const QByteArray &content)
    {
        const QString ini = dir.filePath(QStringLiteral("Nolvex.ini"));
        QFile f(ini);
        if (f.open(QIODevice::WriteOnly))
            f.write(content);
        return ini;
    }

private slots:
    // --check looks at what it can reach: each case differs from a sound
    // installation in one thing, and only the items it concerns fail.
    void installationCheck_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("failing");   // the start of each failing item's name
        QTest::newRow("sound") << "" << QStringList();
        QTest::newRow("a company elsewhere") << "company elsewhere" << QStringList{"Password for the company database firma_x at db.example:5433"};
        QTest::newRow("registry host unreachable") << "port" << QStringList{"Registry connection"};
        QTest::newRow("password file missing") << "no passfile"
                                               << QStringList{"Password file", "Registry connection"};
        QTest::newRow("no entry for the host") << "other host"
                                               << QStringList{"Password for the registry", "Registry connection"};
#ifndef Q_OS_WIN
        // (Windows keeps it in the profile, guarded by its access list.)
        QTest::newRow("password file readable by others") << "open passfile"
                                                          << QStringList{"Password file", "Registry connection"};
#endif
        QTest::newRow("root certificate missing") << "no cert" << QStringList{"Registry SslRootCert", "Registry connection"};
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
        s.passFile = dir.filePath(QStringLiteral("pgpass"));
        s.registry.sslMode = QStringLiteral("verify-ca");
        s.registry.sslRootCert = dir.filePath(QStringLiteral("rădăcină.crt"));
        QVERIFY(QFile::copy(qEnvironmentVariable("NOLVEX_TEST_PGCERT"), s.registry.sslRootCert));
        const QByteArray home = qgetenv("HOME");
        const auto restoreHome = qScopeGuard([&] { qputenv("HOME", home); });
        if (change == QLatin1String("default passfile")) {
#ifdef Q_OS_WIN
            s.passFile.clear();
            s.passFile = InstallationCheck(s, QString()).passFile();
            QVERIFY(QDir().mkpath(QFileInfo(s.passFile).absolutePath()));
#else
            qputenv("HOME", dir.path().toUtf8());
            s.passFile = dir.filePath(QStringLiteral(".pgpass"));
#endif
        }
        QFile pass(s.passFile);
        const auto removeDefault = qScopeGuard([&] {
            if (change == QLatin1String("default passfile"))
                QFile::remove(s.passFile);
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
            QVERIFY(QFile::remove(s.passFile));
        ts::TempDb registry(QStringLiteral("nolvex_tpl_registry"));
        s.registry.database = registry.name();
        if (change == QLatin1String("company elsewhere"))
            TS_EXEC(registry.db(), "insert into m_firma (nume_firma, ip, port, db_name, pw_hash_type) values "
                                   "('X', 'db.example', 5433, 'firma_x', 'HashSHA2'), ('Y', '127.0.0.1', 5432, 'firma_y', 'HashSHA2')");
        if (change == QLatin1String("no cert"))
            s.registry.sslRootCert = dir.filePath(QStringLiteral("missing.crt"));

        if (change == QLatin1String("default passfile"))
            s.passFile.clear();

        QStringList failed;
        for (const InstallationCheck::Item &item : InstallationCheck(s, dir.filePath(QStringLiteral("Nolvex.ini"))).run())
            if (!item.ok)
                failed << item.name + QStringLiteral(": ") + item.detail;
        QCOMPARE(failed.size(), failing.size());
        for (int i = 0; i < failing.size(); ++i)
            QVERIFY2(failed[i].startsWith(failing[i]), qPrintable(failed.join('\n')));
    }

    void passFileLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("plain") << "db1:5432:*:tresk:secret" << QStringList{"db1", "5432", "*", "tresk", "secret"};
        QTest::newRow("escapes") << "db\\:x:5432:a\\\\b:tresk:p:w" << QStringList{"db:x", "5432", "a\\b", "tresk", "p:w"};
        QTest::newRow("comment") << "# db1:5432:*:tresk:secret" << QStringList();
        QTest::newRow("too few fields") << "db1:5432:tresk" << QStringList();
    }
    void passFileLines()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, fields);
        QCOMPARE(InstallationCheck::passFileFields(line), fields);
    }

    void settingsOfBothConnections()
    {
        Databases databases(ts::settings());
        QCOMPARE(databases.company.sslMode(), QStringLiteral("require"));
        QCOMPARE(databases.registry.sslMode(), QStringLiteral("require"));
        QCOMPARE(databases.company.connectTimeout(), 15);
        QCOMPARE(databases.registry.connectTimeout(), 15);
        QCOMPARE(InstallSettings::builtIn().company.database, QStringLiteral("tresk1"));
        QCOMPARE(InstallSettings::builtIn().registry.database, QStringLiteral("tresk_mob"));
        QVERIFY(InstallSettings::builtIn().company.password.isEmpty());
        QVERIFY(!databases.company.isConnected());   // nothing connects before first use
    }

    // The settings file as administrators write it, in Notepad on Windows
    // (CRLF, a byte-order mark or none, UTF-16 when saved as "Unicode") or
    // in any editor: each value is read exactly as written.
    void settingsAsWritten_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        const auto notepad = [](QByteArray text) { return "\xEF\xBB\xBF" + text.replace("\n", "\r\n"); };
        QTest::newRow("Windows path, as the example shows it")
            << notepad("[Database]\n;PassFile=C:\\Old\\pgpass.conf\nPassFile=C:\\Nolvex\\pgpass.conf\n")
            << "Database/PassFile" << "C:\\Nolvex\\pgpass.conf";
        QTest::newRow("quoted path with spaces")
            << notepad("[Registry]\nSslRootCert = \"C:\\Program Files\\Nolvex\\db-root.crt\"\n")
            << "Registry/SslRootCert" << "C:\\Program Files\\Nolvex\\db-root.crt";
        QTest::newRow("network share") << QByteArray("[BaseLinker]\nCaCertificates=\\\\server\\share\\proxy-ca.pem\n")
                                       << "BaseLinker/CaCertificates" << "\\\\server\\share\\proxy-ca.pem";
        QTest::newRow("spaces around = and at the line's start")
            << notepad("  [ Company ]  \n   Host   =   db.firma.ro   \n") << "Company/Host" << "db.firma.ro";
        QTest::newRow("a comment after a section's name") << QByteArray("[Company]   ; the ERP's server\nHost=db\n") << "Company/Host" << "db";
        QTest::newRow("section and key in other case") << QByteArray("[company]\nPORT=6432\n") << "Company/Port" << "6432";
        QTest::newRow("comments with ; and #, blank lines")
            << notepad("# top\n\n[Company]\n; Host=wrong\n# Host=wrong\nHost=right\n\n") << "Company/Host" << "right";
        QTest::newRow("UTF-8 without a mark, diacritics") << QByteArray("[Database]\nPassFile=C:\\Users\\\xC8\x98tefan\\pgpass.conf\n")
                                                          << "Database/PassFile" << QString::fromUtf8("C:\\Users\\Ștefan\\pgpass.conf");
        {
            const QString text = QStringLiteral("[Database]\r\nPassFile=C:\\Users\\Ștefan\\pgpass.conf\r\n");
            QByteArray utf16("\xFF\xFE");
            utf16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
            QTest::newRow("UTF-16 as Notepad's \"Unicode\"") << utf16 << "Database/PassFile" << QString::fromUtf8("C:\\Users\\Ștefan\\pgpass.conf");
        }
        QTest::newRow("a variable of the user's environment") << notepad("[Database]\nPassFile=%NOLVEX_INI_TEST%\\Nolvex\\pgpass.conf\n")
                                                               << "Database/PassFile" << "C:\\Users\\Ana\\AppData\\Roaming\\Nolvex\\pgpass.conf";
        QTest::newRow("a password with ; # = and quotes inside") << QByteArray("[Company]\nPassword=a;b#c=d\"e\n")
                                                                 << "Company/Password" << "a;b#c=d\"e";
        QTest::newRow("last line without an end") << QByteArray("[BaseLinker]\r\nRequestsPerMinute=60") << "BaseLinker/RequestsPerMinute" << "60";
        QTest::newRow("key not given: built-in") << QByteArray("[Company]\n") << "Registry/Database" << "tresk_mob";
        QTest::newRow("a password holding %NAME%, kept as written")
            << QByteArray("[Company]\nPassword=a%NOLVEX_INI_TEST%b\n") << "Company/Password" << "a%NOLVEX_INI_TEST%b";
    }
    void settingsAsWritten()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, key);
        QFETCH(QString, value);
        qputenv("NOLVEX_INI_TEST", "C:\\Users\\Ana\\AppData\\Roaming");
        QTemporaryDir dir;
        const QString ini = writtenSettings(dir, content);
        QStringList mistakes;
        const InstallSettings s = InstallSettings::read(ini, mistakes);
        QVERIFY2(mistakes.isEmpty(), qPrintable(mistakes.join('\n')));
        const QHash<QString, QString> read{
            {"Company/Host", s.company.host},         {"Company/Port", QString::number(s.company.port)},
            {"Company/Password", s.company.password}, {"Registry/SslRootCert", s.registry.sslRootCert},
            {"Registry/Database", s.registry.database}, {"Database/PassFile", s.passFile},
            {"BaseLinker/CaCertificates", s.caCertificates}, {"BaseLinker/RequestsPerMinute", QString::number(s.requestsPerMinute)},
        };
        QCOMPARE(read.value(key), value);
        // Nothing but the key named was changed.
        if (key != QLatin1String("Company/Host"))
            QCOMPARE(s.company.host, InstallSettings::builtIn().company.host);
    }

    // What the guide and the example file show can be copied as it stands.
    void shippedExamplesAreSettings()
    {
        QFile guide(QStringLiteral(NOLVEX_SOURCE_DIR "/docs/install.md"));
        QVERIFY(guide.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(guide.readAll());
        QStringList examples;
        for (qsizetype from = 0; (from = text.indexOf(QStringLiteral("```ini\n"), from)) >= 0;) {
            const qsizetype end = text.indexOf(QStringLiteral("```"), from + 7);
            examples << text.mid(from + 7, end - from - 7);
            from = end + 3;
        }
        QFile example(QStringLiteral(NOLVEX_SOURCE_DIR "/docs/Nolvex.ini.example"));
        QVERIFY(example.open(QIODevice::ReadOnly));
        examples << QString::fromUtf8(example.readAll());
        QCOMPARE(examples.size(), 2);
        // The guide's example is a Linux one, its password file under %HOME%,
        // which Windows does not set unless someone has.
        const bool homeSet = qEnvironmentVariableIsSet("HOME");
        if (!homeSet)
            qputenv("HOME", QDir::homePath().toLocal8Bit());
        const auto restoreHome = qScopeGuard([homeSet] {
            if (!homeSet)
                qunsetenv("HOME");
        });
        QTemporaryDir dir;
        for (const QString &content : examples) {
            QFile ini(dir.filePath(QStringLiteral("Nolvex.ini")));
            QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ini.write(content.toUtf8());
            ini.close();
            QStringList mistakes;
            const InstallSettings s = InstallSettings::read(ini.fileName(), mistakes);
            QVERIFY2(mistakes.isEmpty(), qPrintable(mistakes.join('\n')));
            QVERIFY(s.registry.host == QLatin1String("registru.firma.ro"));
        }
    }

    // Each kind of mistake is named with the file, its line and what is
    // allowed; none is passed over, and the rest of the file is still read
    // so that every mistake is said at once.
    void settingsMistakesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("said");
        QTest::newRow("limiter off") << QByteArray("[BaseLinker]\nRequestsPerMinute=0\n") << "linia 2: [BaseLinker] RequestsPerMinute";
        QTest::newRow("over the limit") << QByteArray("[BaseLinker]\nRequestsPerMinute=101\n") << "[BaseLinker] RequestsPerMinute";
        QTest::newRow("negative") << QByteArray("[BaseLinker]\nRequestsPerMinute=-5\n") << "[BaseLinker] RequestsPerMinute";
        QTest::newRow("not a number") << QByteArray("[BaseLinker]\nRequestsPerMinute=60/min\n") << "[BaseLinker] RequestsPerMinute";
        QTest::newRow("empty") << QByteArray("[BaseLinker]\nRequestsPerMinute=\n") << "[BaseLinker] RequestsPerMinute";
        QTest::newRow("ssl mode") << QByteArray("[Company]\nSslMode=requre\n") << "[Company] SslMode are valoarea \"requre\"";
        QTest::newRow("margin") << QByteArray("[BaseLinker]\nOrdersMarginDays=-1\n") << "[BaseLinker] OrdersMarginDays";
        QTest::newRow("block wait") << QByteArray("[BaseLinker]\nBlockedTokenWaitMinutes=600\n") << "[BaseLinker] BlockedTokenWaitMinutes";
        QTest::newRow("registry ssl mode") << QByteArray("[Registry]\nSslMode=\n") << "[Registry] SslMode";
        QTest::newRow("port not a number") << QByteArray("[Company]\r\nPort=abc\r\n") << "linia 2: [Company] Port are valoarea \"abc\"";
        QTest::newRow("port out of range") << QByteArray("[Registry]\nPort=70000\n") << "[Registry] Port";
        QTest::newRow("a typo in a key") << QByteArray("[Registry]\nHots=registru.firma.ro\n")
                                         << "linia 2: \"Hots\" nu este o setare a sectiunii [Registry]; sunt Host, Port";
        QTest::newRow("an unknown section") << QByteArray("[Registy]\nHost=x\n") << "linia 1: sectiunea [Registy] nu este una a programului";
        QTest::newRow("a key given twice") << QByteArray("[Company]\nHost=a\nHost=b\n") << "linia 3: [Company] Host este data a doua oara (prima data pe linia 2)";
        QTest::newRow("a setting outside any section") << QByteArray("Host=x\n[Company]\n") << "linia 1: setarea \"Host=x\" nu este in nicio sectiune";
        QTest::newRow("a line that is not a setting") << QByteArray("[Company]\nHost db.firma.ro\n") << "linia 2: \"Host db.firma.ro\" nu este o setare";
        QTest::newRow("a section left open") << QByteArray("[Company\nHost=x\n") << "linia 1: \"[Company\" nu este un nume de sectiune";
        QTest::newRow("not a settings file at all") << QByteArray("<html><body>Nolvex</body></html>\n") << "linia 1: \"<html>";
        QTest::newRow("not text") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << "nu este un fisier text";
        QTest::newRow("a variable nobody set") << QByteArray("[Database]\nPassFile=%NOLVEX_NOT_SET%\\pgpass.conf\n")
                                               << "linia 2: [Database] PassFile foloseste %NOLVEX_NOT_SET%";
        QTest::newRow("a byte-order mark inside a value") << QByteArray("[Company]\nHost=db\xEF\xBB\xBF.firma.ro\n")
                                                          << "linia 2: linia contine un semn de ordine a octetilor";
        QTest::newRow("answer time-out of none") << QByteArray("[Database]\nAnswerTimeoutSeconds=0\n") << "[Database] AnswerTimeoutSeconds";
    }
    // A UTF-16 file whose last byte was cut: a mistake naming the file, not
    // a shorter value read as if the file were whole.
    void cutFileIsAMistake()
    {
        const QString text = QStringLiteral("[Company]\r\nPort=38743");
        QByteArray utf16("\xFF\xFE");
        utf16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
        utf16.chop(1);
        QTemporaryDir dir;
        const QString ini = writtenSettings(dir, utf16);
        QStringList mistakes;
        const InstallSettings s = InstallSettings::read(ini, mistakes);
        QVERIFY2(mistakes.size() == 1 && mistakes.first().startsWith(QDir::toNativeSeparators(ini))
                     && mistakes.first().contains(QStringLiteral("taiat")),
                 qPrintable(mistakes.join('\n')));
        QCOMPARE(s.company.port, InstallSettings::builtIn().company.port);
    }

    void settingsMistakesAreRefused()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, said);
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("Nolvex.ini"));
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content + "\n[Company]\nChannelBinding=1000\n");
        f.close();
        QString message;
        try {
            InstallSettings::load(ini);
        } catch (const AppError &e) {
            message = e.message();
        }
        const QStringList lines = message.split('\n');
        QVERIFY2(lines.first().contains(said), qPrintable(message));
        // The mistake after it in the file is said too (a file that is not
        // text is one mistake).
        if (!content.contains('\0'))
            QVERIFY2(lines.size() >= 2 && lines.last().contains(QStringLiteral("\"1000\"")), qPrintable(message));
        for (const QString &line : lines)
            QVERIFY2(line.startsWith(QDir::toNativeSeparators(ini)), qPrintable(message));
    }

    void sslModesAreSettings()
    {
        const InstallSettings builtIn = InstallSettings::builtIn();
        QCOMPARE(builtIn.company.sslMode, QStringLiteral("prefer"));
        QCOMPARE(builtIn.registry.sslMode, QStringLiteral("require"));
        QCOMPARE(builtIn.requestsPerMinute, 100);
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("Nolvex.ini"));
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Company]\nSslMode=verify-full\nSslRootCert=/etc/nolvex/root.crt\n[BaseLinker]\nRequestsPerMinute=100\n");
        f.close();
        const InstallSettings s = InstallSettings::load(ini);
        QCOMPARE(s.company.sslMode, QStringLiteral("verify-full"));
        QCOMPARE(s.company.sslRootCert, QStringLiteral("/etc/nolvex/root.crt"));
        QCOMPARE(s.registry.sslMode, QStringLiteral("require"));
    }

    void verifyFullAuthenticatesTheServer_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("rootCert");
        QTest::addColumn<QString>("refusal");   // empty: the login succeeds
        const QString cert = qEnvironmentVariable("NOLVEX_TEST_PGCERT");
        QTest::newRow("the server's own root") << ts::host() << cert << "";
        QTest::newRow("another name than the certificate's") << "localhost" << cert << "does not match host name";
        QTest::newRow("no root certificate") << ts::host() << "/nonexistent/root.crt" << "root certificate file";
    }
    void verifyFullAuthenticatesTheServer()
    {
        QFETCH(QString, host);
        QFETCH(QString, rootCert);
        QFETCH(QString, refusal);
        ts::HomeDataFolder home;
        ts::Company c;
        InstallSettings s = c.settings();
        s.registry.host = host;
        s.registry.sslMode = s.company.sslMode = QStringLiteral("verify-full");
        s.registry.sslRootCert = s.company.sslRootCert = rootCert;
        Databases databases(s);
        Session session;
        LoginDialog login(databases, session);
        login.show();
        login.companyEdit()->setText(c.name);
        login.userEdit()->setText(c.user);
        login.passwordEdit()->setText(c.pass);
        const QString message = ts::messageBoxText([&] { ts::pressLogin(login); });
        QVERIFY2(refusal.isEmpty() ? message.isEmpty() : message.contains(refusal), qPrintable(message));
        QCOMPARE(session.user.isEmpty(), !refusal.isEmpty());
        if (refusal.isEmpty())
            QCOMPARE(databases.company.sslMode(), QStringLiteral("verify-full"));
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
        databases.company.setSslMode(QStringLiteral("prefer"));
        databases.company.setDatabase(QStringLiteral("postgres"));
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
        bool failed = false;
        try {
            databases.company.write(insert, {{QStringLiteral(":n"), QStringLiteral("b")}});
        } catch (const AppError &e) {
            failed = true;
            QVERIFY2(!e.message().isEmpty(), "the lost connection is reported");
        }
        if (failed)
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
    // sent, is tried again, and the statement's session is abandoned within
    // seconds of the stop rather than waited for to its end.
    void stopWhoseCancelCannotConnect()
    {
        ts::TempDb db(QStringLiteral("nolvex_tpl_company"));
        Databases databases(ts::settings());
        pointAt(databases, db);
        PgConnection &c = databases.company;
        QCOMPARE(c.read(QStringLiteral("select 1")).next(), true);
        const std::shared_ptr<StatementCanceller> canceller = c.canceller();
        const auto unlimited = qScopeGuard([&] {
            ts::exec(db.db(), QStringLiteral("alter database %1 connection limit -1").arg(db.name()));
        });
        // Every connection the database may have is open: the test's and the work's.
        const int open = ts::scalar(db.db(), QStringLiteral("select count(*) from pg_stat_activity where datname = current_database()")).toInt();
        QVERIFY(ts::exec(db.db(), QStringLiteral("alter database %1 connection limit %2").arg(db.name()).arg(open)));
        // The stop comes from another thread, as the window's does.
        std::unique_ptr<QThread> stopper(QThread::create([canceller] {
            QThread::msleep(500);
            canceller->cancel();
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

    // A statement that outlives the first cancel (here it catches it and
    // sleeps on): the cancel is sent again while it runs, so the server
    // ends it and the session stays, rather than being abandoned.
    void cancelIsSentAgainWhileTheStatementRuns()
    {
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
        const std::shared_ptr<StatementCanceller> canceller = c.canceller();
        std::unique_ptr<QThread> stopper(QThread::create([canceller] {
            QThread::msleep(500);
            canceller->cancel();
        }));
        stopper->start();
        bool stopped = false;
        try {
            c.read(QStringLiteral("select sleeps_twice()"));
        } catch (const RunStopped &) {
            stopped = true;
        }
        stopper->wait();
        QVERIFY(stopped);
        QVERIFY(c.isConnected());
        QCOMPARE(c.sessionNumber(), session);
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
        c.canceller()->cancel();
        bool stopped = false;
        try {
            c.read(QStringLiteral("select pg_sleep(600)"));
        } catch (const RunStopped &) {
            stopped = true;
        }
        QVERIFY(stopped);
        c.rollback();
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
