// What must never happen: an untrusted certificate accepted, the token or the
// password written out, a private file readable by others, or text from an
// operator, a stored invoice or a reply changing the database's structure.
#include "RunFixture.h"
#include "InvoiceWindowParts.h"
#include "TestMain.h"

#include "core/baselinker/BaseLinkerClient.h"
#include "core/invoices/InvoiceLog.h"
#include "core/login/RememberedLogin.h"
#include "gui/common/FilterTableHeader.h"
#include "gui/invoices/InvoiceFilterProxy.h"
#include "gui/invoices/InvoiceListModel.h"
#include "gui/login/LoginDialog.h"
#include "core/login/LoginService.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QFileInfo>
#include <QPushButton>
#include <QtTest>

namespace {

// Every Qt message the test process emits from initTestCase on, so
// tokenAndPasswordAreNeverWrittenOut can check that none of them holds a secret; that test clears
// it first so it sees only its own messages.
QStringList capturedOutput;
// Set by initTestCase to the handler that was installed before captureOutput, so messages still
// reach it.
QtMessageHandler previousHandler = nullptr;
void captureOutput(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The message is recorded before it is passed on, so captured messages still appear in the
    // test's own output.
    capturedOutput << message;
    previousHandler(type, context, message);
}

// Every file below the folder that contains the text.
QStringList filesContaining(const QString &folder, const QByteArray &text,
                            QDirIterator::IteratorFlags flags = QDirIterator::Subdirectories)
{
    QStringList found;
    // QDir::Hidden makes dot-files count too; with the default flags the whole tree is searched,
    // and with NoIteratorFlags only the folder's own files are.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, flags);
    while (it.hasNext()) {
        QFile f(it.next());
        // A file that cannot be opened is not listed, and the whole file is read into memory to
        // search it.
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text))
            found << f.fileName();
    }
    return found;
}

// Quote, comment and statement-ending tricks, a union naming the operator password column, LIKE
// wildcards with a backslash, diacritics and a character outside the Basic Multilingual Plane, and
// a 10000-character text that tests length handling.
const QStringList injections = {
    QStringLiteral("'; drop table canary; --"),
    QStringLiteral("\"; delete from canary; --"),
    QStringLiteral("x' or '1'='1"),
    QStringLiteral("\\'; truncate canary; --"),
    QStringLiteral("$$; drop table canary; $$"),
    QStringLiteral(") union select operator_parola from emitent --"),
    QStringLiteral("%_\\"),
    QStringLiteral("Ţară „citată” ☃ 𝄞"),
    QString(10000, QLatin1Char('x')),
};

} // namespace

// Each private slot is one QtTest case run in declaration order after initTestCase; the private
// helpers read the certificate and key paths from the environment.
class TestSecurity : public QObject
{
    Q_OBJECT

    // The structure of a database and the rows no action of the program may touch.
    static QString structure(QSqlDatabase db)
    {
        // Builds one comparable string: every public relation as name=relkind sorted by name, then
        // the canary's row count, then the public functions' names. Two equal strings mean nothing
        // was created, dropped or retyped and the canary row survived, e.g. "canary=r,emitent=r /
        // 1 / " when there are no functions.
        return ts::scalar(db, QStringLiteral(
            "select string_agg(c.relname || '=' || c.relkind::text, ',' order by c.relname) || ' / ' || "
            "(select count(*) from canary) || ' / ' || "
            "(select coalesce(string_agg(p.proname, ',' order by p.proname), '') from pg_proc p join pg_namespace n on n.oid = p.pronamespace "
            " where n.nspname = 'public') "
            "from pg_class c join pg_namespace n on n.oid = c.relnamespace where n.nspname = 'public'")).toString();
    }

    // A table that no code path uses, so any drop, delete or truncate that slips through changes
    // structure().
    static void addCanary(QSqlDatabase db)
    {
        TS_EXEC(db, "create table canary (v text)");
        TS_EXEC(db, "insert into canary values ('alive')");
    }

private slots:
    void initTestCase()
    {
        // Installed before any case runs, so every later message is captured.
        previousHandler = qInstallMessageHandler(captureOutput);
        // A self-signed certificate for the stand-in's loopback address,
        // made by the test command.
        QVERIFY2(QFileInfo::exists(certificate()) && QFileInfo::exists(key()), "NOLVEX_TEST_STANDIN_CERT is not set");
    }

    void selfSignedCertificateIsRefusedUnlessTrusted()
    {
        ts::TempDb db(QStringLiteral("nolvex_tpl_company"));
        StandInServer server(StandInData::generate(2, 10, 5));
        server.setTls(certificate(), key());
        QVERIFY(server.start() > 0);
        QVERIFY(server.url().startsWith(QStringLiteral("https://")));

        Databases databases(ts::settings());
        ts::editSettings(databases.company, [&](ConnectionSettings &s) { s.database = db.name(); });
        InvoiceLog log(databases.company);
        // Each page of replies the client hands back is written to log_baselinker_fact, which is
        // how the cases count what got through.
        const auto logPage = [&](const QString &reply) { log.logInvoicePage(reply); };
        RequestLimiter limiter(0, 1000);
        const BaseLinkerEndpoint endpoint{server.url(), QStringLiteral("demo-token")};
        BaseLinkerClient untrusting(endpoint, BaseLinkerOptions::limitedBy(&limiter));
        QString message;
        try {
            // Expected to throw; if no AppError is thrown, message stays empty and the check below
            // fails.
            untrusting.getInvoices(QStringLiteral("0"), logPage);
        } catch (const AppError &e) {
            message = e.message();
        }
        // In the TLS backend's own words: OpenSSL's on Linux, Schannel's on Windows.
#ifdef Q_OS_WIN
        const QString untrusted = QStringLiteral("not trusted");
#else
        const QString untrusted = QStringLiteral("self-signed");
#endif
        // The wording is the TLS backend's, so the expected phrase differs by platform.
        QVERIFY2(message.contains(QStringLiteral("SSL handshake failed")) && message.contains(untrusted), qPrintable(message));
        // Refused during the handshake: the server never saw a request and nothing was logged.
        QCOMPARE(server.requests().size(), std::size_t(0));
        QCOMPARE(ts::scalar(db.db(), QStringLiteral("select count(*) from log_baselinker_fact")).toInt(), 0);

        // Trusted by the installation's setting.
        BaseLinkerOptions trust = BaseLinkerOptions::limitedBy(&limiter);
        // Trust comes only from the PEM file added to the options, not from the system's store.
        trust.trustedPemFiles << certificate();
        BaseLinkerClient trusting(endpoint, trust);
        trusting.getInvoices(QStringLiteral("0"), logPage);
        // With the certificate trusted the same call logs all ten generated invoices.
        QCOMPARE(ts::scalar(db.db(), QStringLiteral("select count(*) from log_baselinker_fact")).toInt(), 10);
    }

    void tokenAndPasswordAreNeverWrittenOut()
    {
        ts::HomeDataFolder home;
        QTemporaryDir config;
        // Config and cache writes are redirected into a temporary folder so they can be searched
        // for secrets below.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        qputenv("XDG_CACHE_HOME", config.path().toUtf8());
        capturedOutput.clear();
        // Every secret used here contains "SECRET", so one search for that text covers the token,
        // the wrong token and both passwords.
        const QString token = QStringLiteral("tok-SECRET-7731");

        // A login that fails and one that succeeds.
        ts::Company c;
        TS_EXEC(c.company.db(), "update emitent set operator_parola = ?", {QStringLiteral("pw-SECRET-4412")});
        // With no hash type the operator password is compared as stored, so the plain secret
        // itself travels through the login.
        TS_EXEC(c.registry.db(), "update m_firma set pw_hash_type = ''");
        {
            Databases databases(c.settings());
            Session session;
            LoginDialog login(databases, session);
            login.show();
            const auto press = [&](const QString &pass) {
                login.companyEdit()->setText(c.name);
                login.userEdit()->setText(c.user);
                login.passwordEdit()->setText(pass);
                // Returns the text of the message box the login raises, or an empty string when
                // none appears.
                return ts::messageBoxText([&] { ts::pressLogin(login); });
            };
            QCOMPARE(press(QStringLiteral("pw-SECRET-wrong")), QStringLiteral("User, Password eronate"));
            QCOMPARE(press(QStringLiteral("pw-SECRET-4412")), QString());
        }

        // Runs against a stand-in that refuses the token, fails in several ways, then works.
        RunFixture f(StandInData::generate(6, 20, 10), RunFixture::oneByOne());
        // The fixture's own server is replaced by one that accepts only this token, starting with
        // the wrong one stored.
        f.server.stop();
        StandInServer server(f.data, token);
        server.start();
        TS_EXEC(f.db.db(), "insert into config_baselinker (base_url, token) values (?, ?)", {server.url(), QStringLiteral("tok-SECRET-wrong")});
        QStringList shown;
        shown << f.run();
        TS_EXEC(f.db.db(), "update config_baselinker set token = ?", {token});
        // Faults are added only after the bad-token run, so the next run meets HTTP, API and HTML
        // failures in one pass.
        server.addFault(QStringLiteral("getOrders"), 2, StandInServer::Fault::Status, 500);
        server.addFault(QStringLiteral("getOrders"), 3, StandInServer::Fault::Error);
        server.addFault(QStringLiteral("getOrders"), 4, StandInServer::Fault::Html);
        shown << f.run();
        server.addFault(QStringLiteral("getInvoices"), 0, StandInServer::Fault::Error);
        shown << f.run();
        ts::DesktopFiles desktop;
        // Showing the stored JSON may write viewer files, which are checked below for secrets and
        // permissions.
        shown << f.click(parts(f.w).invoiceJsonButton());
        shown << f.click(parts(f.w).orderJsonButton());
        shown << parts(f.w).journalText()->toPlainText();
        QVERIFY(shown.join('\n').contains(QStringLiteral("ERROR_BAD_TOKEN")));
        QVERIFY(parts(f.w).journalText()->toPlainText().contains(QStringLiteral("Eroare preluare order_id")));

        for (const QByteArray &secret : {QByteArray("SECRET")}) {
#ifdef Q_OS_WIN
            // %APPDATA% also holds the system's own folders (under Wine, links
            // into the whole Unix home): there only its own files are read.
            QCOMPARE(filesContaining(home.path(), secret) + filesContaining(home.root(), secret, QDirIterator::NoIteratorFlags),
                     QStringList());
#else
            // The whole home tree is searched recursively.
            QCOMPARE(filesContaining(home.root(), secret), QStringList());
#endif
            QCOMPARE(filesContaining(config.path(), secret), QStringList());
            QVERIFY2(!shown.join('\n').toUtf8().contains(secret), qPrintable(shown.join('\n')));
            QVERIFY2(!capturedOutput.join('\n').toUtf8().contains(secret), qPrintable(capturedOutput.join('\n')));
        }
        // The stored replies, orders and import errors must not carry any secret either.
        QCOMPARE(f.count("select count(*) from log_baselinker_fact where json_doc like '%SECRET%' or json_cmd_c like '%SECRET%' "
                         "or err_ins_tresk like '%SECRET%'"), 0);

        // What was written is the user's alone: the remembered login and two viewer files.
        const QFileInfoList written = QDir(home.path()).entryInfoList(QDir::Files);
        // Exactly three files: adding any other file to the home folder breaks this count.
        QCOMPARE(written.size(), 3);
        QVERIFY(written.contains(QFileInfo(RememberedLogin::filePath())));
        // Each file must be accessible only to its owner; an empty list means no other account has
        // access.
        for (const QFileInfo &file : written)
            QCOMPARE(ts::othersWithAccess(file.filePath()).join(QStringLiteral(", ")), QString());
    }

    void injectionThroughTheLoginLeavesTheDatabasesUnchanged()
    {
        ts::HomeDataFolder home;
        ts::Company c;
        addCanary(c.registry.db());
        addCanary(c.company.db());
        const QString registryBefore = structure(c.registry.db());
        const QString companyBefore = structure(c.company.db());
        Databases databases(c.settings());
        Session session;
        LoginDialog login(databases, session);
        login.show();
        for (const QString &text : injections) {
            // Each injection goes into one field at a time while the other two stay valid, so a
            // wrong company is reported as missing and a wrong user or password as refused.
            const QString fields[][3] = {{text, c.user, c.pass}, {c.name, text, c.pass}, {c.name, c.user, text}};
            const QString expected[] = {QStringLiteral("Companie inexistenta"), QStringLiteral("User, Password eronate"),
                                        QStringLiteral("User, Password eronate")};
            for (int i = 0; i < 3; ++i) {
                login.companyEdit()->setText(fields[i][0]);
                login.userEdit()->setText(fields[i][1]);
                login.passwordEdit()->setText(fields[i][2]);
                const QString message = ts::messageBoxText([&] { ts::pressLogin(login); });
                // The text is cut to 40 characters in the failure message so the 10000-character
                // entry stays readable.
                QVERIFY2(message == expected[i], qPrintable(QStringLiteral("%1 in field %2: %3").arg(text.left(40)).arg(i + 1).arg(message)));
            }
        }
        QCOMPARE(structure(c.registry.db()), registryBefore);
        QCOMPARE(structure(c.company.db()), companyBefore);
        // The login must not have added or removed any operator row.
        QCOMPARE(ts::scalar(c.company.db(), QStringLiteral("select count(*) from emitent")).toInt(), 1);
    }

    void injectionThroughRepliesStoredValuesAndFiltersLeavesTheDatabaseUnchanged()
    {
        ts::HomeDataFolder home;
        // The shop's own texts carry the injection strings, and so does the token.
        StandInData data = StandInData::generate(9, injections.size(), 5);
        for (int i = 0; i < data.invoices.size(); ++i) {
            // The invoice number is cut to 200 characters; the full name keeps the whole text.
            data.invoices[i]["number"] = injections[i].left(200);
            data.invoices[i]["invoice_fullname"] = injections[i];
            // Only invoices whose order was generated get the comment.
            const qint64 orderId = jsonId(data.invoices[i]["order_id"]);
            if (data.orders.contains(orderId))
                data.orders[orderId][0]["admin_comments"] = injections[i];
        }
        RunFixture f(data);
        f.configure(injections[0]);
        addCanary(f.db.db());
        // The operator's own name is an injection string, and the session uses it, so every
        // imported document carries it.
        TS_EXEC(f.db.db(), "insert into emitent (emitent, operator_parola, eu_punct_lucru) values (?, 'x', 'PL1')", {injections[2]});
        f.session.user = injections[2];
        const QString before = structure(f.db.db());

        // The token is refused by BaseLinker, not by the database.
        QVERIFY(f.run().contains(QStringLiteral("ERROR_BAD_TOKEN")));
        TS_EXEC(f.db.db(), "update config_baselinker set token = 'demo-token'");
        // An empty result means the run showed no error.
        QCOMPARE(f.run(), QString());
        QCOMPARE(f.count("select count(*) from log_baselinker_fact"), int(injections.size()));
        // Every filter editor receives each string and is then cleared, so the unfiltered list is
        // restored before the next column.
        for (int c = 0; c < InvoiceListModel::ColumnCount; ++c) {
            for (const QString &text : injections) {
                parts(f.w).grid()->filterHeader()->editor(c)->setText(text);
                parts(f.w).grid()->filterHeader()->editor(c)->clear();
            }
        }
        // Typed key by key, the filter must match exactly one row, the invoice numbered with that
        // string.
        QTest::keyClicks(parts(f.w).grid()->filterHeader()->editor(InvoiceListModel::json_doc_nr), injections[1]);
        QCOMPARE(parts(f.w).grid()->proxy()->rowCount(), 1);
        parts(f.w).grid()->filterHeader()->editor(InvoiceListModel::json_doc_nr)->clear();
        QCOMPARE(f.clickImportAll(), QString());

        QCOMPARE(structure(f.db.db()), before);
        // Every invoice came through with its texts as they were.
        QCOMPARE(f.count("select count(*) from doc"), f.count("select count(*) from log_baselinker_fact where json_cmd_c is not null"));
        for (const QString &text : injections)
            QCOMPARE(ts::scalar(f.db.db(), QStringLiteral("select count(*) from log_baselinker_fact where json_doc::json->>'invoice_fullname' = ?"), {text}).toInt(), 1);
        QCOMPARE(ts::scalar(f.db.db(), QStringLiteral("select count(*) from doc where emitent = ?"), {injections[2]}), f.count("select count(*) from doc"));
    }

private:
    static QString certificate() { return qEnvironmentVariable("NOLVEX_TEST_STANDIN_CERT"); }
    static QString key() { return qEnvironmentVariable("NOLVEX_TEST_STANDIN_KEY"); }
};

NOLVEX_TEST_MAIN(TestSecurity)
#include "tst_security.moc"
