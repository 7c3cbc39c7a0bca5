// Login against the registry and the company database, the remembered-login
// file, and the main window's two states.
#include "TestSupport.h"
#include "InvoiceWindowParts.h"
#include "TestMain.h"

#include "app/MainWindow.h"
#include "core/common/AppError.h"
#include "core/login/RememberedLogin.h"
#include "core/db/Databases.h"
#include "core/login/Session.h"
#include "core/invoices/WorkEngine.h"
#include "gui/invoices/InvoiceWindow.h"
#include "gui/login/LoginDialog.h"
#include "core/login/LoginService.h"

#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

// Qt Test calls init() before every private slot, so each test below starts with a fresh home data
// folder and never sees a remembered-login file left by an earlier test.
class TestLogin : public QObject
{
    Q_OBJECT

    struct Dialog
    {
        // Members are built in declaration order, so databases and session exist before the
        // LoginDialog gets references to them; moving login above them would hand it unbuilt
        // objects.
        explicit Dialog(const InstallSettings &s) : databases(s), login(databases, session) {}
        Databases databases;
        Session session;
        LoginDialog login;
        // Sets the three texts directly instead of sending keystrokes, so a test can call it again
        // between presses to replace earlier input.
        void type(const QString &company, const QString &user, const QString &pass)
        {
            login.companyEdit()->setText(company);
            login.userEdit()->setText(user);
            login.passwordEdit()->setText(pass);
        }
        // Presses Login as the operator would; returns the error box's text.
        QString press()
        {
            // An empty result means no box appeared; the tests read that as an accepted login.
            return ts::messageBoxText([this] { ts::pressLogin(login); });
        }
    };

private slots:
    // Assigning a new folder destroys the previous one; m_home->root() and m_home->path() later
    // tell the tests where remembered-login files are expected.
    void init() { m_home = std::make_unique<ts::HomeDataFolder>(); }

    // A registry that does not answer never holds the dialog: it takes input
    // and shows that it waits; closed meanwhile, the login changes nothing,
    // even when its answer comes later.
    void loginNeverHoldsTheDialog()
    {
        ts::Company c;
        // A second connection holds an open transaction with an exclusive lock on the registry's
        // company table, so any query the login makes on m_firma waits until the lock is released.
        QSqlDatabase holder = ts::TempDb::connectTo(c.registry.name(), QStringLiteral("holder"));
        QVERIFY(holder.transaction());
        TS_EXEC(holder, "lock table m_firma in access exclusive mode");
        Dialog d(c.settings());
        d.login.show();
        d.type(c.name, c.user, c.pass);
        // A plain click rather than press(), because press() waits for a message box, while here
        // the login must still be running when the click returns.
        QTest::mouseClick(d.login.loginButton(), Qt::LeftButton);
        QVERIFY(d.login.isLoggingIn());
        bool ticked = false;
        // The flag flips only when the event loop turns, so seeing it set shows the GUI thread
        // keeps serving events while the registry query is stuck.
        QTimer::singleShot(50, [&] { ticked = true; });
        QVERIFY(QTest::qWaitFor([&] { return ticked; }, 5000));
        QVERIFY(d.login.isLoggingIn());
        // While the login runs, the button is disabled and the password read-only, so the input
        // cannot change under it.
        QVERIFY(!d.login.loginButton()->isEnabled());
        QVERIFY(d.login.passwordEdit()->isReadOnly());

        // Rejecting cancels the pending login at once: it no longer reports logging in, and the
        // button is enabled again.
        d.login.reject();
        QVERIFY(!d.login.isLoggingIn());
        QVERIFY(d.login.loginButton()->isEnabled());
        // Releasing the lock lets the abandoned query finish, so its late answer really arrives
        // during the wait below.
        QVERIFY(holder.rollback());
        QTest::qWait(500);   // the dropped login's answer comes, and is not taken
        QCOMPARE(d.session.user, QString());
        QCOMPARE(d.session.companyName, QString());

        // The same dialog, with its fields still filled, logs in normally once the lock is gone,
        // so the cancel left no stuck state.
        d.login.show();
        QCOMPARE(d.press(), QString());
        QCOMPARE(d.login.result(), int(QDialog::Accepted));
        QCOMPARE(d.session.user, c.user);
    }

    void successfulLoginFillsSession()
    {
        ts::Company c;
        Dialog d(c.settings());
        d.login.show();
        d.type(c.name, c.user, c.pass);
        QCOMPARE(d.press(), QString());
        QCOMPARE(d.login.result(), int(QDialog::Accepted));
        QCOMPARE(d.session.companyName, c.name);
        QCOMPARE(d.session.user, c.user);
        QCOMPARE(d.session.password, c.pass);
        QCOMPARE(d.session.database, c.company.name());
        QCOMPARE(d.session.role, QStringLiteral("operator"));
        QCOMPARE(d.session.workPoint, QStringLiteral("PL1"));
        // The address holds 8080, which is why the protocol is http; see the jasProtocol rows.
        QCOMPARE(d.session.jasIp, QStringLiteral("10.0.0.5:8080"));
        QCOMPARE(d.session.jasProtocol, QStringLiteral("http"));
        // After an accepted login the password box is emptied, while a refused login keeps it (see
        // refusals).
        QCOMPARE(d.login.passwordEdit()->text(), QString());
        // The company connection is repointed to the database the registry names; the company side
        // asks for SSL only if offered, the registry side requires it, and the company connect
        // timeout is 15 seconds.
        QCOMPARE(d.databases.company.settings().database, c.company.name());
        QCOMPARE(d.databases.company.settings().sslMode, QStringLiteral("prefer"));
        QCOMPARE(d.databases.registry.settings().sslMode, QStringLiteral("require"));
        QCOMPARE(d.databases.company.settings().connectTimeoutSeconds, 15);
    }

    void refusals_data()
    {
        // Each row sets the registry's hash type and the stored password, then types a company and
        // a password; an empty message means the login must be accepted.
        QTest::addColumn<QString>("hashType");
        QTest::addColumn<QString>("storedPassword");   // as kept in emitent
        QTest::addColumn<QString>("typedCompany");
        QTest::addColumn<QString>("typedPassword");
        QTest::addColumn<QString>("message");
        // SHA-256 of "Parola1!", as the ERP keeps it (lower-case hex).
        const QString sha = QStringLiteral("f16d9e929410cb2e78ca5bb95a5469874fc20cb75e60c2690d5c53f41d6ebc19");
        // The company is matched exactly: an empty name or one differing only in case counts as
        // unknown.
        QTest::newRow("unknown company") << "HashSHA2" << sha << "Alta firma" << "Parola1!" << "Companie inexistenta";
        QTest::newRow("empty company") << "HashSHA2" << sha << "" << "Parola1!" << "Companie inexistenta";
        QTest::newRow("company differs in case") << "HashSHA2" << sha << "firma test" << "Parola1!" << "Companie inexistenta";
        QTest::newRow("hashed, wrong password") << "HashSHA2" << sha << "Firma Test" << "parola1!" << "User, Password eronate";
        // Under HashSHA2 the typed text is hashed before comparing, so typing the stored digest
        // itself does not match.
        QTest::newRow("hashed, plain text typed against digest") << "HashSHA2" << sha << "Firma Test" << sha << "User, Password eronate";
        QTest::newRow("plain, wrong password") << "" << "Parola1!" << "Firma Test" << "Parola2!" << "User, Password eronate";
        // The hash type name is compared case-sensitively: this spelling does not turn hashing on,
        // so the typed text is compared with the stored digest as plain text and fails; row 356
        // shows the same type accepting a plain stored password.
        QTest::newRow("hashsha2 in other case compares plainly") << "hashsha2" << sha << "Firma Test" << "Parola1!" << "User, Password eronate";
        QTest::newRow("other digest compares plainly") << "HashSHA512" << sha << "Firma Test" << "Parola1!" << "User, Password eronate";
        QTest::newRow("hashed, accepted") << "HashSHA2" << sha << "Firma Test" << "Parola1!" << "";
        QTest::newRow("other case, plain accepted") << "hashsha2" << "Parola1!" << "Firma Test" << "Parola1!" << "";
        // A password with non-ASCII letters and a currency sign must hash to the stored digest and
        // be accepted.
        QTest::newRow("non-ASCII under SHA-256") << "HashSHA2" << "89b7927630524f5856bb7a27764a4d4b43d803fad1f69b2565cd4276187976cd" << "Firma Test" << "Țară șî ăâî €" << "";
        QTest::newRow("empty password under SHA-256") << "HashSHA2"
            << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" << "Firma Test" << "" << "";
        // Quotes and an always-true condition in the password are refused like any other mismatch.
        QTest::newRow("quotes and SQL in password") << "" << "x' or '1'='1" << "Firma Test" << "y' or '1'='1" << "User, Password eronate";
    }

    void refusals()
    {
        QFETCH(QString, hashType);
        QFETCH(QString, storedPassword);
        QFETCH(QString, typedCompany);
        QFETCH(QString, typedPassword);
        QFETCH(QString, message);
        ts::Company c(QStringLiteral("Firma Test"), hashType);
        // Every stored operator password is overwritten, so the row's value is the one the login
        // compares against.
        TS_EXEC(c.company.db(), "update emitent set operator_parola = ?", {storedPassword});
        Dialog d(c.settings());
        d.login.show();
        d.type(typedCompany, c.user, typedPassword);
        QCOMPARE(d.press(), message);
        QCOMPARE(d.login.result() == QDialog::Accepted, message.isEmpty());
        // The typed company is written to the session even when the login is refused, unlike the
        // user.
        QCOMPARE(d.session.companyName, typedCompany);
        if (!message.isEmpty()) {
            // A refusal keeps the dialog open, leaves the session's user empty and keeps the typed
            // password in its box.
            QVERIFY(d.login.isVisible());
            QCOMPARE(d.session.user, QString());
            QCOMPARE(d.login.passwordEdit()->text(), typedPassword);
        }
    }

    void applicationRights()
    {
        ts::Company c;
        Dialog d(c.settings());
        d.login.show();
        // With the application row inactive, the "not registered" message comes first; only after
        // it is reactivated and the user links are removed does the missing-rights message appear.
        TS_EXEC(c.company.db(), "update aplicatie_mob set activ = false");
        d.type(c.name, c.user, c.pass);
        QCOMPARE(d.press(), QStringLiteral("Aplicatia ") + c.title + QStringLiteral(" nu este inregistrata"));
        TS_EXEC(c.company.db(), "update aplicatie_mob set activ = true");
        TS_EXEC(c.company.db(), "delete from aplicatie_mob_emitent");
        QCOMPARE(d.press(), QStringLiteral("User fara drept pe aplicatia ") + c.title);
        QCOMPARE(d.session.user, QString());
    }

    void applicationTitle_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        // The rows expect the file name up to its first dot, with its first letter as given and
        // the rest in lower case: an all-capital name ending in .EXE comes back with only its
        // first letter capital.
        QTest::newRow("plain") << "/opt/nolvex/bin/Nolvex" << "Nolvex";
        QTest::newRow("windows") << "C:/Program Files/Nolvex/NOLVEX.EXE" << "Nolvex";
        QTest::newRow("two dots") << "/x/nolVEX.old.exe" << "nolvex";
    }
    void applicationTitle()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(LoginService::applicationTitle(path), title);
    }

    void jasProtocol_data()
    {
        QTest::addColumn<QString>("jasIp");
        QTest::addColumn<QString>("protocol");
        // http whenever 8080 appears anywhere in the address, even inside a host name; https
        // otherwise, including when the address is empty.
        QTest::newRow("port 8080") << "10.1.1.1:8080" << "http";
        QTest::newRow("8080 inside") << "srv8080.local" << "http";
        QTest::newRow("other") << "reports.example.ro" << "https";
        QTest::newRow("empty") << "" << "https";
    }
    void jasProtocol()
    {
        QFETCH(QString, jasIp);
        QFETCH(QString, protocol);
        ts::Company c;
        // The company's report address is changed before the login, so the session takes it from
        // the database at login time.
        TS_EXEC(c.company.db(), "update eu set jas_ip = ?", {jasIp});
        Dialog d(c.settings());
        d.login.show();
        d.type(c.name, c.user, c.pass);
        QCOMPARE(d.press(), QString());
        QCOMPARE(d.session.jasProtocol, protocol);
    }

    void failedThenSuccessfulForAnotherCompany()
    {
        ts::Company first(QStringLiteral("Prima"));
        ts::Company second(QStringLiteral("A doua"));
        // Both companies in one registry: the first's registry serves.
        TS_EXEC(first.registry.db(), "insert into m_firma (nume_firma, ip, port, db_name, pw_hash_type) values (?, ?, ?, ?, 'HashSHA2')",
                {second.name, ts::host(), ts::port(), second.company.name()});
        // An address without 8080 gives https, which shows that the second company's own row was
        // read.
        TS_EXEC(second.company.db(), "update eu set jas_ip = 'rapoarte.ro'");
        // The dialog is given only the first company's settings, so the second company is found
        // solely through the row added to that registry.
        Dialog d(first.settings());
        d.login.show();
        d.type(first.name, first.user, QStringLiteral("gresita"));
        QCOMPARE(d.press(), QStringLiteral("User, Password eronate"));
        // After the refusal the company connection points at the first company's database; the
        // next login must move it to the second one.
        QCOMPARE(d.databases.company.settings().database, first.company.name());
        d.type(second.name, second.user, second.pass);
        QCOMPARE(d.press(), QString());
        QCOMPARE(d.databases.company.settings().database, second.company.name());
        QCOMPARE(d.session.companyName, second.name);
        QCOMPARE(d.session.database, second.company.name());
        QCOMPARE(d.session.jasProtocol, QStringLiteral("https"));
    }

    void rememberedLoginWrittenBeforeChecksAndReloaded()
    {
        ts::Company c;
        {
            Dialog d(c.settings());
            d.login.show();
            // The company does not exist, so the login is refused, yet the file is still written,
            // since it is saved before the checks.
            d.type(QStringLiteral("Firma „Nouă” 'x'"), QStringLiteral("ana"), QStringLiteral("secret-never-stored"));
            QCOMPARE(d.press(), QStringLiteral("Companie inexistenta"));
            // The company is what is typed again, all of it chosen.
            QCOMPARE(d.login.focusWidget(), static_cast<QWidget *>(d.login.companyEdit()));
            QCOMPARE(d.login.companyEdit()->selectedText(), d.login.companyEdit()->text());
        }
        // The file is JSON holding company and username only; the typed password must appear
        // nowhere in its bytes.
        QFile f(RememberedLogin::filePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY(!bytes.contains("secret-never-stored"));
        const QJsonObject o = QJsonDocument::fromJson(bytes).object();
        QCOMPARE(o.value("company").toString(), QStringLiteral("Firma „Nouă” 'x'"));
        QCOMPARE(o.value("username").toString(), QStringLiteral("ana"));
#ifdef Q_OS_WIN
        // In the profile's own application-data folder.
        QVERIFY(QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA")).compare(
                    QFileInfo(RememberedLogin::filePath()).absolutePath().section('/', 0, -2), Qt::CaseInsensitive) == 0);
#endif
        // othersWithAccess lists any other account able to reach the file; the list must be empty.
        QCOMPARE(ts::othersWithAccess(f.fileName()).join(QStringLiteral(", ")), QString());

        // A new dialog fills company and user from the file and leaves the password empty.
        Dialog again(c.settings());
        again.login.show();
        QCOMPARE(again.login.companyEdit()->text(), QStringLiteral("Firma „Nouă” 'x'"));
        QCOMPARE(again.login.userEdit()->text(), QStringLiteral("ana"));
        QVERIFY(again.login.passwordEdit()->text().isEmpty());
    }

    // An operator of the program this one replaces finds the company and user
    // it remembered at the root of the application-data folder; from the
    // first login on they are kept in Nolvex's own folder, which then wins.
    void rememberedLoginOfTheEarlierProgram()
    {
        ts::Company c;
        // The earlier program's file sits directly in the home data folder's root.
        const QString earlier = QDir(m_home->root()).filePath(QStringLiteral("TreskVelun.json"));
        QCOMPARE(RememberedLogin::earlierFilePath(), earlier);
        QFile f(earlier);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonObject{{"company", c.name}, {"username", c.user}}).toJson());
        f.close();
        {
            Dialog d(c.settings());
            d.login.show();
            // With no file of its own yet, the dialog fills its fields from the earlier program's
            // file.
            QCOMPARE(d.login.companyEdit()->text(), c.name);
            QCOMPARE(d.login.userEdit()->text(), c.user);
            d.login.passwordEdit()->setText(c.pass);
            // This user does not exist, so the login is refused, but the new user name is still
            // saved to the dialog's own file.
            d.login.userEdit()->setText(QStringLiteral("altul"));
            QCOMPARE(d.press(), QStringLiteral("User, Password eronate"));
        }
        QVERIFY(QFileInfo::exists(RememberedLogin::filePath()));
        QVERIFY(RememberedLogin::filePath() != earlier);
        Dialog again(c.settings());
        again.login.show();
        // Once its own file exists, it is read instead of the earlier one.
        QCOMPARE(again.login.userEdit()->text(), QStringLiteral("altul"));
        QCOMPARE(RememberedLogin::load(earlier).username, c.user);   // left as it was
    }

    // The earlier program kept the remembered login as a saved table: its
    // row is read, the edited values before the original ones.
    void rememberedLoginInTheEarlierTableLayout_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("username");
        // head and tail wrap the row list, so each row below only supplies its rows.
        const QByteArray head = R"({"FDBS":{"Version":15,"Manager":{"UpdatesRegistry":true,"TableList":[{"class":"Table",)"
                                R"("Name":"dsLogin","SourceName":"dsLogin","TabID":0,"ColumnList":[{"Name":"company"},{"Name":"username"}],)"
                                R"("RowList":[)";
        const QByteArray tail = R"(]}],"RelationList":[],"UpdatesJournal":{"Changes":[]}}}})";
        // A row with no state reads its Original values.
        QTest::newRow("saved row") << head + R"({"RowID":0,"Original":{"company":"Firma Veche","username":"maria"}})" + tail
                                   << "Firma Veche" << "maria";
        // A Modified row is read from Current, not Original.
        QTest::newRow("edited row") << head + R"({"RowID":0,"RowState":"Modified","Original":{"company":"A","username":"a"},)"
                                              R"("Current":{"company":"Firma Noua","username":"ion"}})" + tail
                                    << "Firma Noua" << "ion";
        // A Deleted row is skipped and the next row is used.
        QTest::newRow("deleted row, then another") << head + R"({"RowID":0,"RowState":"Deleted","Original":{"company":"X","username":"x"}},)"
                                                            R"({"RowID":1,"Original":{"company":"Y","username":"y"}})" + tail
                                                   << "Y" << "y";
        // With no rows, company and user come back empty.
        QTest::newRow("no row") << head + tail << "" << "";
    }
    void rememberedLoginInTheEarlierTableLayout()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, company);
        QFETCH(QString, username);
        // A fresh home folder may not yet have the data folder, and the file cannot be created
        // without it.
        QDir().mkpath(m_home->path());
        QFile f(RememberedLogin::filePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        const RememberedLogin loaded = RememberedLogin::load(RememberedLogin::filePath());
        QCOMPARE(loaded.company, company);
        QCOMPARE(loaded.username, username);
    }

#ifdef Q_OS_UNIX
    // A write cut short (a full disk, a quota, a file-size limit) raises an
    // error naming the file and leaves the old file whole.
    void shortWriteKeepsTheOldFile()
    {
        const QString path = RememberedLogin::filePath();
        // A small file is written first, so its size can set the limit below.
        RememberedLogin{QStringLiteral("Firma Veche"), QStringLiteral("ana")}.save(path);
        const qint64 oldSize = QFileInfo(path).size();
        QString error;
        {
            // RLIMIT_FSIZE caps every file this process writes at ten bytes past the old file's
            // size. SIGXFSZ is ignored, because its default action ends the process; ignored, an
            // oversized write just fails.
            struct rlimit before {};
            QVERIFY(getrlimit(RLIMIT_FSIZE, &before) == 0);
            const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
            struct rlimit limited = before;
            limited.rlim_cur = rlim_t(oldSize + 10);
            QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
            // The limit and handler come back at the end of the block, before load() and the
            // checks run.
            const auto restore = qScopeGuard([&] {
                setrlimit(RLIMIT_FSIZE, &before);
                signal(SIGXFSZ, oldHandler);
            });
            try {
                // The company grows from 11 to 150 characters while the user keeps 3, so the new
                // content is at least 139 bytes longer and cannot fit in the 10 spare bytes.
                RememberedLogin{QString(150, QLatin1Char('F')), QStringLiteral("ion")}.save(path);
            } catch (const AppError &e) {
                error = e.message();
            }
        }
        // The message names the file in the platform's separators and says the disk is full.
        QVERIFY2(error.contains(QDir::toNativeSeparators(path)) && error.contains(QStringLiteral("discul este plin")), qPrintable(error));
        const RememberedLogin kept = RememberedLogin::load(path);
        QCOMPARE(kept.company, QStringLiteral("Firma Veche"));
        QCOMPARE(kept.username, QStringLiteral("ana"));
        // Only the remembered-login file is left in its folder, with no partial or temporary file
        // beside it.
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList{QStringLiteral("TreskVelun.json")});
    }
#endif

    // The dialog starts in the first field to fill; a refused password is
    // selected, so that the next one typed replaces it.
    void keyboardAtLogin()
    {
        ts::Company c;
        {
            Dialog d(c.settings());
            d.login.show();
            // Focus is only meaningful once the window is active.
            QVERIFY(QTest::qWaitForWindowActive(&d.login));
            // Nothing is remembered in this fresh home folder, so the caret starts in the company
            // field.
            QCOMPARE(d.login.focusWidget(), d.login.companyEdit());
            d.type(c.name, c.user, QStringLiteral("gresita"));
            QCOMPARE(d.press(), QStringLiteral("User, Password eronate"));
            QCOMPARE(d.login.focusWidget(), d.login.passwordEdit());
            QCOMPARE(d.login.passwordEdit()->selectedText(), QStringLiteral("gresita"));
            // Typing replaces the selected refused password, so the box ends up holding only the
            // new one.
            QTest::keyClicks(d.login.passwordEdit(), c.pass);
            QCOMPARE(d.login.passwordEdit()->text(), c.pass);
            // Return in the password box starts the login; up to 20 s are allowed for it to end,
            // and up to 3 s for a box to show.
            QCOMPARE(ts::messageBoxText([&] {
                QTest::keyClick(d.login.passwordEdit(), Qt::Key_Return);
                QVERIFY(QTest::qWaitFor([&] { return !d.login.isLoggingIn(); }, 20000));
            }, 3000), QString());
            QCOMPARE(d.login.result(), int(QDialog::Accepted));
        }
        // Company and user remembered: the caret waits in the password.
        Dialog again(c.settings());
        again.login.show();
        QVERIFY(QTest::qWaitForWindowActive(&again.login));
        QCOMPARE(again.login.focusWidget(), again.login.passwordEdit());
    }

    void badRememberedFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Each row is a file that cannot be read as a remembered login: empty, not JSON, an array,
        // wrong value types, or missing both fields.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("company=Demo");
        QTest::newRow("array") << QByteArray("[\"Demo\"]");
        QTest::newRow("numbers") << QByteArray("{\"company\": 12, \"username\": true}");
        QTest::newRow("neither field") << QByteArray("{\"firma\": \"Demo\"}");
    }
    void badRememberedFiles()
    {
        QFETCH(QByteArray, content);
        ts::Company c;
        QDir().mkpath(m_home->path());
        QFile f(RememberedLogin::filePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        Dialog d(c.settings());
        // Merely showing the dialog reports the bad file, naming it.
        const QString shown = ts::messageBoxText([&] { d.login.show(); });
        QVERIFY2(shown.contains(QStringLiteral("TreskVelun.json")), qPrintable(shown));
        // The dialog still works, and the next login replaces the bad file.
        d.type(c.name, c.user, c.pass);
        // The login still succeeds and overwrites the bad file with the typed company.
        QCOMPARE(d.press(), QString());
        QCOMPARE(RememberedLogin::load(RememberedLogin::filePath()).company, c.name);
    }

    void rememberedFileThatCannotBeRead()
    {
        // A folder where the file should be: neither readable nor replaceable.
        ts::Company c;
        // mkpath creates a folder at the very path of the remembered-login file.
        QVERIFY(QDir().mkpath(RememberedLogin::filePath()));
        Dialog d(c.settings());
        const QString shown = ts::messageBoxText([&] { d.login.show(); });
        QVERIFY2(shown.contains(QStringLiteral("TreskVelun.json")), qPrintable(shown));
        d.type(c.name, c.user, c.pass);
        // The login is refused with a message naming the file, since the file cannot be written,
        // and the folder stays where it was.
        const QString message = d.press();
        QVERIFY2(message.contains(QStringLiteral("TreskVelun.json")), qPrintable(message));
        QVERIFY(d.login.result() != QDialog::Accepted);
        QVERIFY(QFileInfo(RememberedLogin::filePath()).isDir());
    }

    void unwritableHomeFolderStopsTheLogin()
    {
#ifdef Q_OS_WIN
        QSKIP("moves the data folder through XDG_DATA_HOME, which Windows does not read");
#endif
        ts::Company c;
        // A home data folder below a plain file cannot be made, even by root.
        QTemporaryFile blocker;
        QVERIFY(blocker.open());
        qputenv("XDG_DATA_HOME", (blocker.fileName() + QStringLiteral("/sub")).toUtf8());
        Dialog d(c.settings());
        d.login.show();
        d.type(c.name, c.user, c.pass);
        const QString message = d.press();
        QVERIFY2(message.startsWith(QStringLiteral("Dosarul ")), qPrintable(message));
        // Unlike an ordinary refusal, the session's company stays empty: the folder failure stops
        // the login before that field is set.
        QCOMPARE(d.session.companyName, QString());
        QVERIFY(d.login.result() != QDialog::Accepted);
    }

    void unreachableServerGivesDatabaseMessage()
    {
        InstallSettings s = ts::settings();
        // The login is refused at the registry connection, and the dialog stays open.
        s.registry.port = 1;   // nothing listens there
        Dialog d(s);
        d.login.show();
        d.type(QStringLiteral("X"), QStringLiteral("u"), QStringLiteral("p"));
        const QString message = d.press();
        // Which connection, where, then libpq's own words.
        QVERIFY2(message.startsWith(QStringLiteral("Legatura cu registrul firmelor (%1:1, baza %2) a esuat: ")
                                        .arg(s.registry.host, s.registry.database)),
                 qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("refused")), qPrintable(message));
        QVERIFY(d.login.isVisible());

        // The registry names a company whose server does not answer.
        ts::Company c;
        // The registry still answers, but the company's row now points at port 1, so only the
        // company connection fails; its message names the company, then host:port and database.
        TS_EXEC(c.registry.db(), "update m_firma set port = 1");
        Dialog company(c.settings());
        company.login.show();
        company.type(c.name, c.user, c.pass);
        const QString companyMessage = company.press();
        QVERIFY2(companyMessage.startsWith(QStringLiteral("Legatura cu baza de date a firmei %1 (").arg(c.name))
                     && companyMessage.contains(QStringLiteral(":1, baza %1) a esuat: ").arg(c.company.name()))
                     && companyMessage.contains(QStringLiteral("refused")),
                 qPrintable(companyMessage));
    }

    void registryRequiresSsl()
    {
        // The registry connection asks for SSL: the SSL cluster serves it,
        // a server without SSL refuses with the database's own message.
        ts::Company c;
        InstallSettings s = c.settings();
        // The registry is sent to a server without SSL; since the registry connection requires SSL
        // (see successfulLoginFillsSession), the refusal carries the server's SSL wording.
        s.registry.port = ts::plainPort();
        s.registry.database = QStringLiteral("tresk_mob");
        Dialog d(s);
        d.login.show();
        d.type(c.name, c.user, c.pass);
        const QString message = d.press();
        QVERIFY2(message.contains(QStringLiteral("SSL")), qPrintable(message));
    }

    void mainWindowStates()
    {
        ts::Company c;
        Databases databases(c.settings());
        Session session;
        LoginDialog login(databases, session);
        WorkEngine engine({}, {});
        InvoiceWindow importWindow(session, engine);
        // The main window gets a lambda that always returns the same InvoiceWindow, so the checks
        // at the end can show that reopening reuses it.
        MainWindow menu(session, login, [&]() -> InvoiceWindow & { return importWindow; });
        menu.show();
        auto *panelMenu = menu.menuPanel();
        auto *panelLogin = menu.loginPanel();
        // Logged out, the menu panel is hidden.
        QVERIFY(!panelMenu->isVisible());
        // Logged out, the login panel stands at the top of the window.
        QCOMPARE(panelLogin->y(), 0);
        QCOMPARE(menu.versionLabel()->text(), QStringLiteral("Nolvex v. 2026.04.28"));

        // Closing the dialog without logging in changes nothing.
        QTimer::singleShot(50, &login, [&] { login.reject(); });
        // The timer is armed before the click because the click returns only once the dialog
        // closes; the timer fires inside the dialog's own event loop.
        QTest::mouseClick(menu.loginButton(), Qt::LeftButton);
        QVERIFY(!panelMenu->isVisible());
        QVERIFY(panelLogin->isVisible());

        // A user name with spaces and capitals is shown exactly as typed.
        TS_EXEC(c.company.db(), "insert into emitent (emitent, operator_parola, eu_punct_lucru) select ' Ion.POP ', operator_parola, 'PL2' from emitent");
        TS_EXEC(c.company.db(), "insert into aplicatie_mob_emitent (aplicatie_mob, emitent, rol) values (?, ' Ion.POP ', 'r')", {c.title});
        QString refused;
        QTimer::singleShot(50, &login, [&] {
            login.companyEdit()->setText(c.name);
            login.userEdit()->setText(QStringLiteral(" Ion.POP "));
            login.passwordEdit()->setText(c.pass);
            // A refused login shows its box and keeps the dialog open: both
            // are closed so that the test fails here rather than hanging.
            refused = ts::messageBoxText([&] { ts::pressLogin(login); }, 5000);
            // If the login was refused the dialog is still open; closing it lets the click return.
            if (login.isVisible())
                login.reject();
        });
        QTest::mouseClick(menu.loginButton(), Qt::LeftButton);
        QCOMPARE(refused, QString());
        QVERIFY(panelMenu->isVisible());
        QVERIFY(!panelLogin->isVisible());
        // "User " plus the name keeps the name's leading space, giving two spaces in a row.
        QCOMPARE(menu.userLabel()->text(), QStringLiteral("User  Ion.POP "));
        QCOMPARE(menu.databaseLabel()->text(), c.company.name());
        // The first action has the focus.
        QCOMPARE(menu.focusWidget(), static_cast<QWidget *>(menu.invoicesButton()));

        // The import window opens without blocking, the same one each time.
        QTest::mouseClick(menu.invoicesButton(), Qt::LeftButton);
        // The window is visible as soon as the click returns, so it is shown without a modal loop.
        QVERIFY(importWindow.isVisible());
        // It opens on its first control: the date the list starts at.
        QCOMPARE(importWindow.focusWidget(), static_cast<QWidget *>(parts(importWindow).startDateEdit()));
        // Hidden and opened again, the same object is shown, because the lambda returns the same
        // reference.
        importWindow.hide();
        QTest::mouseClick(menu.invoicesButton(), Qt::LeftButton);
        QVERIFY(importWindow.isVisible());
    }

    void escapedErrorShowsInErrorBox()
    {
        // errorOf shows the thrown AppError; its message, quotes included, must come back
        // unchanged.
        const QString shown = ts::errorOf([] { throw AppError(QStringLiteral("Mesaj exact, cu \"ghilimele\"")); });
        QCOMPARE(shown, QStringLiteral("Mesaj exact, cu \"ghilimele\""));
    }

private:
    // Owned here and replaced by init() before each test.
    std::unique_ptr<ts::HomeDataFolder> m_home;
};

NOLVEX_TEST_MAIN(TestLogin)
#include "tst_login.moc"
