// What needs no server: the settings reader, the CSV export, the request
// limiter, Unix time and JSON ids, the list's columns and model, a run's
// stop, the round's report and the exit codes' order. It runs first.
#include "TestSupport.h"
#include "TestMain.h"

#include "core/baselinker/ApiReply.h"
#include "core/baselinker/RequestLimiter.h"
#include "core/baselinker/UnixTime.h"
#include "core/common/CsvDocument.h"
#include "core/common/JobThread.h"
#include "core/common/RunStopped.h"
#include "core/common/StopToken.h"
#include "core/invoices/ListColumn.h"
#include "core/invoices/ListedRows.h"
#include "core/invoices/ListTextMaker.h"
#include "core/invoices/InvoiceLog.h"
#include "core/unattended/ExitCode.h"
#include "core/unattended/InstallationCheck.h"
#include "core/unattended/RoundReport.h"
#include "gui/invoices/InvoiceFilterProxy.h"
#include "gui/invoices/InvoiceListModel.h"

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include "core/settings/InstallSettings.h"
#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>

class TestUnits : public QObject
{
    Q_OBJECT

    using M = InvoiceListModel;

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
    // The settings are looked for beside the program in its own folder or a
    // build tree, never in a system's program folder; with none found, the
    // place named is where they are to be put.
    void settingsFileLookedFor()
    {
        QTemporaryDir tree;
        QVERIFY(tree.isValid());
        const QString build = tree.filePath(QStringLiteral("build"));
        QCOMPARE(InstallSettings::searchedPaths(build).value(0), QDir(build).filePath(QStringLiteral("Nolvex.ini")));
        QCOMPARE(InstallSettings::defaultIniPath(build), QDir(build).filePath(QStringLiteral("Nolvex.ini")));
#ifndef Q_OS_WIN
        for (const QString &system : {QStringLiteral("/usr/bin"), tree.filePath(QStringLiteral("root/usr/bin")), QStringLiteral("/usr/local/bin/")}) {
            const QStringList looked = InstallSettings::searchedPaths(system);
            QVERIFY2(!looked.isEmpty() && !looked.join(QLatin1Char(' ')).contains(QStringLiteral("bin/Nolvex.ini")), qPrintable(looked.join(QLatin1Char(' '))));
            QVERIFY(!InstallSettings::defaultIniPath(system).contains(QStringLiteral("bin/")));
            QVERIFY(InstallSettings::defaultIniPath(system).endsWith(QStringLiteral("Nolvex/Nolvex.ini")));
        }
#endif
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
            {"Registry/Database", s.registry.database}, {"Database/PassFile", s.registry.passFile},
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

    // The window counts from the end of each call: the server saw it
    // somewhere between its start and its end. On an injectable clock.
    // Lets a request go at the limiter on a clock that moves only by the
    // waits the limiter asks for.
    static RequestLimiter::Permit waitedOut(RequestLimiter &limiter, qint64 &now)
    {
        for (;;) {
            qint64 waitMs = 0;
            if (RequestLimiter::Permit permit = limiter.tryAcquire(&waitMs))
                return permit;
            if (waitMs < 0)
                return {};   // only a call coming back frees a slot
            now += waitMs;
        }
    }
    void limiterCountsAWindow()
    {
        qint64 now = 0;
        RequestLimiter limiter(2, 1000, [&] { return now; });
        for (int call = 0; call < 2; ++call) {
            RequestLimiter::Permit permit = waitedOut(limiter, now);
            QVERIFY(permit);
            now += 300;   // the call takes 300 ms
        }
        QVERIFY(waitedOut(limiter, now));
        QCOMPARE(now, 1301);   // a window after the first call ended, at 300
    }

    // Many threads share one token's limiter, their calls coming back in
    // any order: the server, which counts each call when it arrives (at
    // the latest as it is answered), never sees more than the limit in any
    // window. A call stamped by another's end leaves the window too soon.
    void limiterSharedByManyThreads()
    {
        constexpr int maxRequests = 6, windowMs = 200, threads = 12, callsEach = 3;
        QElapsedTimer clock;
        clock.start();
        RequestLimiter limiter(maxRequests, windowMs, [&] { return clock.elapsed(); });
        std::mutex mutex;
        std::vector<qint64> arrivals;
        std::vector<std::thread> running;
        for (int t = 0; t < threads; ++t) {
            running.emplace_back([&, t] {
                for (int c = 0; c < callsEach; ++c) {
                    RequestLimiter::Permit permit = limiter.acquire();
                    // Latencies from none to 90 ms: the slowest comes back last.
                    std::this_thread::sleep_for(std::chrono::milliseconds((t * 7 + c * 31) % 100));
                    const std::lock_guard lock(mutex);
                    arrivals.push_back(clock.elapsed());
                    permit.finished();
                }
            });
        }
        for (std::thread &t : running)
            t.join();
        std::sort(arrivals.begin(), arrivals.end());
        QCOMPARE(int(arrivals.size()), threads * callsEach);
        for (std::size_t i = 0; i + maxRequests < arrivals.size(); ++i)
            QVERIFY2(arrivals[i + maxRequests] - arrivals[i] > windowMs,
                     qPrintable(QStringLiteral("%1 calls arrived between %2 and %3 ms")
                                    .arg(maxRequests + 1).arg(arrivals[i]).arg(arrivals[i + maxRequests])));
    }

    // The time a number of further calls must wait, as foretold for the
    // progress bar, is when the limiter then really lets the last one go.
    void limiterForetellsItsWait_data()
    {
        QTest::addColumn<int>("maxRequests");
        QTest::addColumn<QList<int>>("sentAgo");   // calls already in the window, ms before now
        QTest::addColumn<int>("calls");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("within the free slots") << 3 << QList<int>{} << 3 << qint64(0);
        QTest::newRow("one over, empty window") << 3 << QList<int>{} << 4 << qint64(1001);
        QTest::newRow("window partly used") << 2 << QList<int>{500} << 2 << qint64(501);
        QTest::newRow("several rounds") << 2 << QList<int>{900, 100} << 7 << qint64(3 * 1001 + 101);
        QTest::newRow("limit off") << 0 << QList<int>{} << 500 << qint64(0);
        QTest::newRow("nothing left") << 2 << QList<int>{10, 5} << 0 << qint64(0);
    }
    void limiterForetellsItsWait()
    {
        QFETCH(int, maxRequests);
        QFETCH(QList<int>, sentAgo);
        QFETCH(int, calls);
        QFETCH(qint64, expected);
        qint64 now = 0;
        RequestLimiter limiter(maxRequests, 1000, [&] { return now; });
        for (int i = 0; i < sentAgo.size(); ++i) {
            now = 10'000 - sentAgo[i];
            QVERIFY(waitedOut(limiter, now));
        }
        now = 10'000;
        QCOMPARE(limiter.timeFor(calls), expected);
        for (int i = 0; i < calls; ++i)
            QVERIFY(waitedOut(limiter, now));
        QCOMPARE(now - 10'000, expected);
    }

    // The limiter's wait ends with what it waits for: a call in flight
    // coming back wakes it (a window later it lets the next go), and so
    // does a stop, counting nothing. Neither is left to a timer that asks
    // again; a wait nothing wakes is stopped after 10 s and fails here.
    void limiterWaitEndsWhenItsCauseDoes_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("the call in flight comes back") << false;
        QTest::newRow("the run is stopped") << true;
    }
    void limiterWaitEndsWhenItsCauseDoes()
    {
        QFETCH(bool, stop);
        RequestLimiter limiter(1, stop ? 60'000 : 100);
        RequestLimiter::Permit inFlight = limiter.acquire();
        QVERIFY(inFlight);
        StopToken token, returned;
        QElapsedTimer waited;
        waited.start();
        std::thread other([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (stop)
                token.stop();
            else
                inFlight.finished();
            if (!returned.waitFor(10'000)) {   // either wakes the wait, if anything does
                token.stop();
                inFlight.finished();
            }
        });
        const RequestLimiter::Permit next = limiter.acquire(token);
        const qint64 ms = waited.elapsed();
        returned.stop();
        other.join();
        QCOMPARE(bool(next), !stop);
        QVERIFY2(!token.isStopped() || stop, "the call that came back did not wake the wait");
        QVERIFY2(ms >= 300 && ms < 10'000, qPrintable(QString::number(ms)));
    }

    void unixTimeAcrossDaylightSaving()
    {
        // Run with TZ=Europe/Bucharest: summer time starts 2026-03-29 03:00.
        QCOMPARE(unixTimeText(QDate(2026, 3, 29)), QStringLiteral("1774735200"));   // 2026-03-28 22:00 UTC
        QCOMPARE(unixTimeText(QDate(2026, 3, 30)), QStringLiteral("1774818000"));   // 2026-03-29 21:00 UTC
        // Noon to noon across the autumn change is 25 hours.
        QCOMPARE(unixTimeText(QDateTime(QDate(2026, 10, 24), QTime(12, 0))), QStringLiteral("1792832400"));
        QCOMPARE(unixTimeText(QDateTime(QDate(2026, 10, 25), QTime(12, 0))), QStringLiteral("1792922400"));
    }

    void jsonIdTakesNumbersAndTexts_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("id");
        QTest::newRow("number") << QByteArray("7000001") << qint64(7000001);
        QTest::newRow("text") << QByteArray("\"7000001\"") << qint64(7000001);
        QTest::newRow("largest exact") << QByteArray("9007199254740992") << qint64(9007199254740992);
        QTest::newRow("too large") << QByteArray("7e51") << qint64(-1);
        QTest::newRow("text past 2^53") << QByteArray("\"9007199254740993\"") << qint64(-1);
        QTest::newRow("text at the 64-bit edge") << QByteArray("\"9223372036854775807\"") << qint64(-1);
        QTest::newRow("fraction") << QByteArray("12.5") << qint64(-1);
        QTest::newRow("negative") << QByteArray("-3") << qint64(-1);
        QTest::newRow("negative text") << QByteArray("\"-3\"") << qint64(-1);
        QTest::newRow("letters") << QByteArray("\"12a\"") << qint64(-1);
        QTest::newRow("null") << QByteArray("null") << qint64(-1);
        QTest::newRow("object") << QByteArray("{}") << qint64(-1);
    }
    void jsonIdTakesNumbersAndTexts()
    {
        QFETCH(QByteArray, value);
        QFETCH(qint64, id);
        const QJsonObject o = QJsonDocument::fromJson("{\"id\":" + value + "}").object();
        QCOMPARE(jsonId(o.value("id")), id);
    }

    // The list taken out as the grid shows it: the rows the filter lets
    // through, the columns shown in their order, for a spreadsheet.
    // A cell a spreadsheet would take for a formula goes out as text: its
    // sign, or a tab or carriage return before one, behind an apostrophe.
    // Numbers stay numbers.
    void exportedCellsAreNeverFormulas_data()
    {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QString>("field");
        QTest::newRow("equals") << "=1+1" << "'=1+1";
        QTest::newRow("plus") << "+A1" << "'+A1";
        QTest::newRow("at") << "@SUM(A1)" << "'@SUM(A1)";
        QTest::newRow("tab") << "\t=1+1" << "'\t=1+1";
        QTest::newRow("carriage return") << "\r=1+1" << "\"'\r=1+1\"";
        QTest::newRow("negative number") << "-12.50" << "-12.50";
        QTest::newRow("text") << "FV 1" << "FV 1";
    }
    void exportedCellsAreNeverFormulas()
    {
        QFETCH(QString, cell);
        QFETCH(QString, field);
        QCOMPARE(QString::fromUtf8(csvDocument({QStringLiteral("c")}, {{cell}}, QLatin1Char(';'))).remove(QChar(0xFEFF)),
                 QStringLiteral("c\r\n") + field + QStringLiteral("\r\n"));
    }

    // The model keeps the reader's rows where they are. An invoice changed
    // while the rest of its batch still waits to come in changes in the list
    // alone: the rows still waiting, and anyone else's copy, keep theirs.
    void rowsChangedWhileTheirBatchComesIn()
    {
        const auto add = [](ListedRows &rows, qint64 id, const QString &number) {
            std::array<QString, ListedRows::columns> cells;
            cells[M::id_doc] = QString::number(id);
            cells[M::json_doc_nr] = number;
            rows.append(std::move(cells), id, qQNaN());
        };
        ListedRows batch;
        add(batch, 1, QStringLiteral("FV 1"));
        add(batch, 2, QStringLiteral("FV 2"));
        add(batch, 2, QStringLiteral("FV 2"));
        add(batch, 3, QStringLiteral("FV 3"));
        const ListedRows kept = batch;
        M model;
        model.appendBatch(batch, 0, 2);
        ListedRows changed;
        add(changed, 2, QStringLiteral("FV 2 changed"));
        changed.setColumns(1u << M::json_doc_nr);
        model.replaceInvoices(changed);
        model.appendBatch(batch, 2, 2);
        model.endBatches(true);
        QCOMPARE(model.rowCount(), 4);
        const QStringList numbers{model.text(0, M::json_doc_nr), model.text(1, M::json_doc_nr),
                                  model.text(2, M::json_doc_nr), model.text(3, M::json_doc_nr)};
        // The invoice's second row was not in the list when it changed.
        QCOMPARE(numbers, (QStringList{"FV 1", "FV 2 changed", "FV 2", "FV 3"}));
        QCOMPARE(model.rowsOf(2), (QVector<int>{1, 2}));
        QCOMPARE(model.text(1, M::id_doc), QStringLiteral("2"));
        QCOMPARE(batch.text(1, M::json_doc_nr), QStringLiteral("FV 2"));
        QCOMPARE(kept.text(1, M::json_doc_nr), QStringLiteral("FV 2"));
        // Changed again once every row is in: both of its rows.
        changed = ListedRows();
        add(changed, 2, QStringLiteral("FV 2 again"));
        changed.setColumns(1u << M::json_doc_nr);
        model.replaceInvoices(changed);
        QCOMPARE(model.text(1, M::json_doc_nr), QStringLiteral("FV 2 again"));
        QCOMPARE(model.text(2, M::json_doc_nr), QStringLiteral("FV 2 again"));
        QCOMPARE(model.text(3, M::json_doc_nr), QStringLiteral("FV 3"));
        QCOMPARE(kept.text(2, M::json_doc_nr), QStringLiteral("FV 2"));
    }

    // The round's exit code is the worst of its companies' codes, in the
    // guide's order from best to worst: 0, 4, 6 or 10, 11, 5, 8, 9, 7, 3.
    void exitCodesInTheGuidesOrder()
    {
        const QList<int> bestToWorst{ExitCode::Done, ExitCode::AlreadyRunning, ExitCode::RefusedByErp,
                                     ExitCode::RefusedAndWriteBackFailed, ExitCode::EndedEarly, ExitCode::ServerUnreachable,
                                     ExitCode::TokenRefused, ExitCode::NoPassword, ExitCode::LoginRefused};
        QCOMPARE(bestToWorst, (QList<int>{0, 4, 6, 11, 5, 8, 9, 7, 3}));
        for (qsizetype i = 1; i < bestToWorst.size(); ++i)
            QVERIFY2(ExitCode::severity(bestToWorst[i - 1]) < ExitCode::severity(bestToWorst[i]),
                     qPrintable(QStringLiteral("%1 before %2").arg(bestToWorst[i - 1]).arg(bestToWorst[i])));
        // Invoices refused and a write-back failed: neither code hides the
        // other, in a run or across the round's companies.
        const struct { int a, b, worst; } pairs[] = {
            {ExitCode::RefusedByErp, ExitCode::WriteBackFailed, ExitCode::RefusedAndWriteBackFailed},
            {ExitCode::WriteBackFailed, ExitCode::RefusedByErp, ExitCode::RefusedAndWriteBackFailed},
            {ExitCode::RefusedAndWriteBackFailed, ExitCode::WriteBackFailed, ExitCode::RefusedAndWriteBackFailed},
            {ExitCode::Done, ExitCode::WriteBackFailed, ExitCode::WriteBackFailed},
            {ExitCode::WriteBackFailed, ExitCode::AlreadyRunning, ExitCode::WriteBackFailed},
            {ExitCode::WriteBackFailed, ExitCode::EndedEarly, ExitCode::EndedEarly},
            {ExitCode::AlreadyRunning, ExitCode::WriteBackFailed, ExitCode::WriteBackFailed},
            {ExitCode::RefusedAndWriteBackFailed, ExitCode::EndedEarly, ExitCode::EndedEarly},
            // The same code twice is that code.
            {ExitCode::RefusedByErp, ExitCode::RefusedByErp, ExitCode::RefusedByErp},
            {ExitCode::WriteBackFailed, ExitCode::WriteBackFailed, ExitCode::WriteBackFailed},
        };
        for (const auto &p : pairs)
            QCOMPARE(ExitCode::worst(p.a, p.b), p.worst);
        // 6 and 10 have one place in that order.
        QCOMPARE(ExitCode::severity(ExitCode::WriteBackFailed), ExitCode::severity(ExitCode::RefusedByErp));
    }

    // The round's table: a line a company in its name's order, the counts
    // aligned right under their headings, "-" for a company not counted;
    // a name cannot forge a line. Its code is the worst counted company's.
    void roundTable()
    {
        QList<RoundRow> rows{
            {QStringLiteral("Beta"), QStringLiteral("preluare completa"), ExitCode::Done, true, {12, 3, 2, 1, 2, 1}, 1.25},
            {QStringLiteral("Alfa\nFalsa  0"), QStringLiteral("autentificare refuzata"), ExitCode::LoginRefused, true, {}, 0.5},
            {QStringLiteral("Gama"), QStringLiteral("luata de alt Nolvex in aceasta runda"), ExitCode::Done, false, {}, 0},
        };
        const QStringList table = RoundReport::table(rows);
        QCOMPARE(table, (QStringList{
                            QStringLiteral("Firma               Cod  Facturi noi  Comenzi  Importate  Refuzate  Scrise BL  Esuate BL  Secunde  Rezultat"),
                            QStringLiteral("Alfa\\u000aFalsa  0    3            0        0          0         0          0          0      0.5  autentificare refuzata"),
                            QStringLiteral("Beta                  0           12        3          2         1          2          1      1.3  preluare completa"),
                            QStringLiteral("Gama                  -            0        0          0         0          0          0      0.0  luata de alt Nolvex in aceasta runda"),
                        }));
        QCOMPARE(RoundReport::exitCode(rows), int(ExitCode::LoginRefused));
        rows[1].code = ExitCode::EndedEarly;
        rows[2].code = ExitCode::LoginRefused;   // not counted: not the run's
        QCOMPARE(RoundReport::exitCode(rows), int(ExitCode::EndedEarly));
        QCOMPARE(RoundReport::shownName(QStringLiteral("A\x1b[2J\u2028B")), QStringLiteral("A\\u001b[2J\\u2028B"));
    }

    // Ids and totals sort as the numbers carried beside their texts, an
    // invoice without a total first.
    void listColumnsAndTheirSort()
    {
        ListedRows rows;
        const auto add = [&rows](qint64 id, const QString &total, double value) {
            std::array<QString, ListedRows::columns> cells;
            cells[M::id_doc] = QString::number(id);
            cells[M::total_brut] = total;
            rows.append(std::move(cells), id, value);
        };
        add(9, QStringLiteral("1200,00"), 1200);
        add(10, QStringLiteral("99,50"), 99.5);
        add(100, QString(), qQNaN());
        add(11, QStringLiteral("-3,00"), -3);
        M model;
        model.appendBatch(rows, 0, rows.rowCount());
        model.endBatches(true);
        InvoiceFilterProxy proxy(&model);
        const auto order = [&](int column) {
            proxy.sort(column, Qt::AscendingOrder);
            QList<qint64> ids;
            for (int r = 0; r < proxy.rowCount(); ++r)
                ids << model.idDoc(proxy.mapToSource(proxy.index(r, 0)).row());
            return ids;
        };
        QCOMPARE(order(M::id_doc), (QList<qint64>{9, 10, 11, 100}));
        QCOMPARE(order(M::total_brut), (QList<qint64>{100, 11, 10, 9}));
    }

    // A run's stop holds once asked, whoever asks it and however often: what
    // the run waits on is woken once, at once when it comes after the stop,
    // and not once it no longer waits.
    void stopHolds()
    {
        const StopToken stop;
        int woken = 0;
        {
            const StopToken::WakeUp waiting = stop.onStop([&] { ++woken; });
            StopToken::WakeUp gone = stop.onStop([&] { woken += 100; });
            gone = StopToken::WakeUp();   // no longer waits
            std::thread other([copy = stop] { copy.stop(); });
            other.join();
            stop.stop();
        }
        QCOMPARE(woken, 1);
        QVERIFY(stop.isStopped());
        const StopToken::WakeUp late = stop.onStop([&] { ++woken; });
        QCOMPARE(woken, 2);
    }

    // A job thread runs its jobs in the order posted, each told its number,
    // and at its end lets go, on its own thread, what they kept there.
    void jobThreadRunsInOrder()
    {
        QList<quint64> ran;
        std::mutex mutex;
        QThread *ranOn = nullptr;
        QThread *endedOn = nullptr;
        {
            JobThread thread(QStringLiteral("test"), [&] { endedOn = QThread::currentThread(); });
            for (int i = 0; i < 3; ++i)
                QCOMPARE(thread.post([&](quint64 job) {
                    const std::lock_guard lock(mutex);
                    ran << job;
                    ranOn = QThread::currentThread();
                }), quint64(i + 1));
            QTRY_COMPARE(ran.size(), 3);
        }
        QCOMPARE(ran, (QList<quint64>{1, 2, 3}));
        QVERIFY(ranOn && ranOn != QThread::currentThread());
        QCOMPARE(endedOn, ranOn);
    }
};

NOLVEX_TEST_MAIN(TestUnits)
#include "tst_units.moc"
