/*
 * Gives the tests their access to the PostgreSQL cluster the test script started, with every
 * setting read from environment variables, plus helpers built on that access. The helpers run
 * statements and fetch single values, make a throwaway database per test from a template and drop
 * it in the destructor, and fill a registry and a company database with what a login needs. Others
 * isolate the user's application-data folder, catch files handed to the desktop, and answer file
 * dialogs and message boxes by polling every 20 ms on the event loop. The rest wait for windows to
 * finish their work and stop or restart the cluster through pg_ctl. Connections live by name in
 * QSqlDatabase's registry and are reopened when the server dropped them.
 */
#include "TestSupport.h"

#include "gui/common/HandlerGuard.h"
#include "gui/invoices/InvoiceWindow.h"
#include "gui/login/LoginDialog.h"
#include "core/common/AppError.h"
#include "core/invoices/JournalFile.h"

#include <QAtomicInt>
#include <QCryptographicHash>
#include <QApplication>
#include <QCoreApplication>
#include <QAbstractButton>
#include <QMessageBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QPointer>
#include <QTest>
#include <QTimer>

#ifdef Q_OS_WIN
#include <cstdio>
#include <ctime>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#endif

namespace ts {

// Every cluster setting comes through this. An unset or empty variable ends the whole test process
// at once with qFatal, naming the variable, instead of letting tests fall back to some other
// server.
static QString env(const char *name)
{
    const QString v = qEnvironmentVariable(name);
    if (v.isEmpty())
        qFatal("%s is not set: run the tests through scripts/test, which starts their PostgreSQL cluster", name);
    return v;
}

QString host() { return env("NOLVEX_TEST_PGHOST"); }
// A port goes through QString::toInt, so a value that is set but is not a number becomes 0 rather
// than failing.
int port() { return env("NOLVEX_TEST_PGPORT").toInt(); }
int plainPort() { return env("NOLVEX_TEST_PGPORT_NOSSL").toInt(); }
QString password() { return env("NOLVEX_TEST_PGPASSWORD"); }

// Starts from the built-in installation settings and points both the company and the registry
// connections at the test cluster's host, SSL port and password. Database names and every other
// field stay as built in.
InstallSettings settings()
{
    InstallSettings s = InstallSettings::builtIn();
    for (ConnectionSettings *e : {&s.company, &s.registry}) {
        e->host = host();
        e->port = port();
        e->password = password();
    }
    return s;
}

// With no parameters the text is executed unprepared. With parameters it is prepared and the
// values are bound by position, in list order. On failure the driver's message and the first 300
// characters of the statement go to error when it is given, and false is returned.
bool exec(QSqlDatabase db, const QString &sql, const QVariantList &params, QString *error)
{
    QSqlQuery q(db);
    bool ok = params.isEmpty() ? q.exec(sql) : q.prepare(sql);
    if (ok && !params.isEmpty()) {
        for (int i = 0; i < params.size(); ++i)
            q.bindValue(i, params[i]);
        ok = q.exec();
    }
    if (!ok && error)
        *error = QStringLiteral("%1\n  in: %2").arg(q.lastError().text(), sql.left(300));
    return ok;
}

// Unlike exec, any failure to prepare or run is fatal here. Returns the first column of the first
// row, or an invalid QVariant when there is no row, so a lookup that finds nothing reads as null.
QVariant scalar(QSqlDatabase db, const QString &sql, const QVariantList &params)
{
    QSqlQuery q(db);
    if (!q.prepare(sql))
        qFatal("%s\n  in: %s", qPrintable(q.lastError().text()), qPrintable(sql));
    for (int i = 0; i < params.size(); ++i)
        q.bindValue(i, params[i]);
    if (!q.exec())
        qFatal("%s\n  in: %s", qPrintable(q.lastError().text()), qPrintable(sql));
    return q.next() ? q.value(0) : QVariant();
}

// Reuses the connection registered under this name, or adds a QPSQL one. Host, port, database, the
// user tresk and the password are set on every call, but a session is opened only when none is
// open.
static QSqlDatabase connect(const QString &connection, const QString &database, int p)
{
    // The false keeps the lookup from opening the connection before its settings are refreshed
    // below.
    QSqlDatabase db = QSqlDatabase::contains(connection) ? QSqlDatabase::database(connection, false)
                                                         : QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
    // A session the server cut (a test stopped the cluster) is opened afresh.
    if (db.isOpen() && !QSqlQuery(db).exec(QStringLiteral("select 1")))
        db.close();
    // On a session that is still open these setters take effect only when it is next opened.
    db.setHostName(host());
    db.setPort(p);
    db.setDatabaseName(database);
    db.setUserName(QStringLiteral("tresk"));
    db.setPassword(password());
    // A cluster that cannot be reached stops the run here, naming the host, the port and the
    // driver's error.
    if (!db.isOpen() && !db.open())
        qFatal("Cannot reach the test cluster at %s:%d: %s", qPrintable(host()), p, qPrintable(db.lastError().text()));
    return db;
}

// A port of 0 means the SSL cluster's port.
TempDb::TempDb(const QString &templateName, int p) : m_port(p ? p : port())
{
    // The counter is shared by every TempDb in the process and is atomic, so names stay distinct
    // within one run even across threads.
    static QAtomicInt counter;
    // The process id and a random part: ids repeat soon under Wine, and a
    // run that was killed leaves its databases behind.
    static const quint32 run = QRandomGenerator::system()->generate() % 1000000;
    // For example, pid 4242, run part 517003 and the third database made give t_4242_517003_2. The
    // name is pasted unquoted into create and drop, so it holds only lower-case letters, digits
    // and underscores.
    m_name = QStringLiteral("t_%1_%2_%3").arg(QCoreApplication::applicationPid()).arg(run).arg(counter.fetchAndAddRelaxed(1));
    // Each TempDb has a connection name of its own, so db() on two databases never shares a
    // session.
    m_connection = QStringLiteral("ts_") + m_name;
    // One administrative session to the postgres database per port, reused by every TempDb made on
    // that port.
    QSqlDatabase admin = connect(QStringLiteral("ts_admin_%1").arg(m_port), QStringLiteral("postgres"), m_port);
    QString error;
    // An empty template name creates the database from the server's default template.
    const QString sql = templateName.isEmpty() ? QStringLiteral("create database %1").arg(m_name)
                                               : QStringLiteral("create database %1 template %2").arg(m_name, templateName);
    if (!exec(admin, sql, {}, &error))
        qFatal("%s", qPrintable(error));
}

// The inner scope lets the handle go before removeDatabase, which Qt needs to remove a connection
// without a warning about handles in use. The drop uses with (force), which ends sessions still
// connected to it, and its failure is ignored.
TempDb::~TempDb()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    QSqlDatabase admin = connect(QStringLiteral("ts_admin_%1").arg(m_port), QStringLiteral("postgres"), m_port);
    exec(admin, QStringLiteral("drop database if exists %1 with (force)").arg(m_name));
}

// Opens this database's own session, or reopens it after the server cut it.
QSqlDatabase TempDb::db() const { return connect(m_connection, m_name, m_port); }
// Always uses the SSL port, whatever port a TempDb was made with, under the caller's connection
// name.
QSqlDatabase TempDb::connectTo(const QString &database, const QString &connection) { return connect(connection, database, port()); }

// user and pass are already set by their member initializers when this body runs, and registry and
// company are already created. The title is the executable's base name with its first character
// kept and the rest lowered, so tst_LOGIN.exe gives tst_login. With HashSHA2 the operator's
// password is stored as the lower-case hex SHA-256 of its UTF-8 bytes; any other type stores it as
// is. The registry row points at the company database on the SSL port, and any insert that fails
// is fatal.
Company::Company(const QString &companyName, const QString &hashType) : name(companyName)
{
    title = QCoreApplication::applicationFilePath().section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0);
    title = title.left(1) + title.mid(1).toLower();
    const QString stored = hashType == QLatin1String("HashSHA2")
        ? QString::fromLatin1(QCryptographicHash::hash(pass.toUtf8(), QCryptographicHash::Sha256).toHex())
        : pass;
    QString e;
    auto must = [&](QSqlDatabase db, const QString &sql, const QVariantList &p) {
        if (!exec(db, sql, p, &e))
            qFatal("%s", qPrintable(e));
    };
    must(registry.db(), QStringLiteral("insert into m_firma (nume_firma, ip, port, db_name, pw_hash_type) values (?, ?, ?, ?, ?)"),
         {name, host(), port(), company.name(), hashType});
    must(company.db(), QStringLiteral("insert into emitent (emitent, operator_parola, eu_punct_lucru) values (?, ?, 'PL1')"), {user, stored});
    must(company.db(), QStringLiteral("insert into aplicatie_mob (aplicatie_mob, activ) values (?, true)"), {title.toUpper()});
    must(company.db(), QStringLiteral("insert into aplicatie_mob_emitent (aplicatie_mob, emitent, rol) values (?, ?, 'operator')"), {title, user});
    must(company.db(), QStringLiteral("insert into eu (denumire, cod_cci, jas_ip) values ('Firma Test SRL', 'RO 123-45', '10.0.0.5:8080')"), {});
}

QString Company::journalFile(int serverPort) const
{
    return JournalFile::pathFor(name, QStringLiteral("%1:%2").arg(host()).arg(serverPort ? serverPort : port()), company.name());
}

// Only the registry's database name is set here; the company connection keeps the built-in one.
InstallSettings Company::settings() const
{
    InstallSettings s = ts::settings();
    s.registry.database = registry.name();
    return s;
}

#ifdef Q_OS_WIN
// Windows names the profile's own application-data folder, which no
// variable moves: the test run's Wine prefix is its own, and Nolvex's files
// there are removed before and after each test.
static void clearWindowsDataFolder()
{
    // Removes the folder, or a file of that name, whichever exists, and also a TreskVelun.json
    // beside it in the parent folder.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QFileInfo(folder).isDir() ? void(QDir(folder).removeRecursively()) : void(QFile::remove(folder));
    QFile::remove(QDir(QFileInfo(folder).absolutePath()).filePath(QStringLiteral("TreskVelun.json")));
}
#endif

#ifdef Q_OS_WIN
// Lists each party besides the current user that the access list lets in. One entry is added when
// the list is not protected and may inherit entries, one when there is no list at all, and one
// with the string SID of each allow entry for another account. Deny entries and other entry types
// are skipped. A list that cannot be read gives a single explanatory entry, so the result is never
// empty in that case.
QStringList othersWithAccess(const QString &path)
{
    // Wine accepts an access list but keeps none on files: it reports one
    // made from the Unix mode bits, which a Windows program cannot narrow.
    if (qEnvironmentVariableIsSet("NOLVEX_TEST_UNDER_WINE")) {
        qInfo("Under Wine files keep no access list: who may read %s is not checked", qPrintable(path));
        return {};
    }
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    if (GetNamedSecurityInfoW(native.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd)
        != ERROR_SUCCESS)
        return {QStringLiteral("access list not readable")};
    QStringList others;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    if (!(control & SE_DACL_PROTECTED))
        others << QStringLiteral("whoever the folder lets in (inherited entries)");
    if (!dacl)
        others << QStringLiteral("everyone (no access list)");
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    char user[256];
    DWORD size = sizeof user;
    GetTokenInformation(token, TokenUser, user, size, &size);
    CloseHandle(token);
    // The process user's own SID, so that the owner's own grant is left out of the list.
    const PSID me = reinterpret_cast<TOKEN_USER *>(user)->User.Sid;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        GetAce(dacl, i, &ace);
        const auto *header = static_cast<ACE_HEADER *>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        const PSID sid = &static_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart;
        if (!EqualSid(sid, me)) {
            LPWSTR text = nullptr;
            ConvertSidToStringSidW(sid, &text);
            others << QString::fromWCharArray(text);
            LocalFree(text);
        }
    }
    LocalFree(sd);
    return others;
}
#else
// Any group or other read or write bit counts; execute bits alone do not.
QStringList othersWithAccess(const QString &path)
{
    QStringList others;
    const QFile::Permissions p = QFile::permissions(path);
    if (p & (QFile::ReadGroup | QFile::WriteGroup))
        others << QStringLiteral("group");
    if (p & (QFile::ReadOther | QFile::WriteOther))
        others << QStringLiteral("others");
    return others;
}
#endif

// On Unix, XDG_DATA_HOME is pointed at the fresh temporary folder, so the application-data
// location resolves inside it. On Windows the real folder is cleared instead, both here and in the
// destructor.
HomeDataFolder::HomeDataFolder()
{
#ifdef Q_OS_WIN
    clearWindowsDataFolder();
#else
    qputenv("XDG_DATA_HOME", m_dir.path().toUtf8());
#endif
}

HomeDataFolder::~HomeDataFolder()
{
#ifdef Q_OS_WIN
    clearWindowsDataFolder();
#endif
}

// Worked out from QStandardPaths on each call, so it follows the environment as it is at that
// moment.
QString HomeDataFolder::path() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// On Windows this is the parent of the application-data folder; elsewhere it is the temporary
// folder that XDG_DATA_HOME names.
QString HomeDataFolder::root() const
{
#ifdef Q_OS_WIN
    return QFileInfo(path()).absolutePath();
#else
    return m_dir.path();
#endif
}

// Registering this object's open slot for the file scheme makes QDesktopServices::openUrl deliver
// file URLs here instead of to the platform. The destructor unregisters it.
DesktopFiles::DesktopFiles() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
DesktopFiles::~DesktopFiles() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
void DesktopFiles::open(const QUrl &url) { opened << url.toLocalFile(); }

// The timer ticks every 20 ms on the event loop for the object's whole life. Each tick acts only
// when the active modal widget is a visible QFileDialog, so ticks with no dialog, or with another
// kind of dialog, do nothing.
FileDialogAnswer::FileDialogAnswer(QString chosen) : path(std::move(chosen))
{
    m_poll.setInterval(20);
    QObject::connect(&m_poll, &QTimer::timeout, [this] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Without this field the answer cannot be typed, so the run stops.
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!name)
            qFatal("the file dialog has no name field");
        ++shown;
        // The folder and name the dialog offered, read before the answer overwrites the name.
        suggested = QDir(dialog->directory()).filePath(name->text());
        // texts holds only the latest dialog's words. Labels the dialog lacks are skipped, so
        // fewer than three labels may come before the buttons.
        texts.clear();
        for (const char *label : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
            if (auto *l = dialog->findChild<QLabel *>(QLatin1String(label)))
                texts << l->text();
        if (auto *box = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox")))
            for (QAbstractButton *b : box->buttons())
                texts << b->text();
        // An empty path cancels the dialog; it is still counted in shown.
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        name->setText(QDir::toNativeSeparators(path));
        // accept is public on QDialog and virtual, so this call still runs the file dialog's own
        // acceptance.
        static_cast<QDialog *>(dialog)->accept();   // as the dialog's Save button does
    });
    m_poll.start();
}

// Ticks run only while action lets the event loop turn, as a modal box's exec does. The first
// visible QMessageBox is read, closed with Ok, and ends the polling. When question is given, a box
// with a &Da button is answered first with the D key and its text kept. That box is remembered so
// the ticks before it closes do not answer it twice. An empty string comes back when no box was
// caught.
QString messageBoxText(const std::function<void()> &action, int timeoutMs, QString *question)
{
    QString text;
    QTimer poll;
    poll.setInterval(20);
    // The question answered, closing (its button's click comes a moment later).
    QPointer<QMessageBox> answered;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible() && box != answered) {
                if (question) {
                    const auto buttons = box->buttons();
                    const bool asks = std::any_of(buttons.begin(), buttons.end(), [](QAbstractButton *b) {
                        return b->text() == QLatin1String("&Da");
                    });
                    if (asks) {
                        *question = box->text();
                        // Answered as by the keyboard: its letter, D.
                        QTest::keyClick(box, Qt::Key_D);
                        answered = box;
                        return;
                    }
                }
                text = box->text();
                box->done(QMessageBox::Ok);
                poll.stop();
                return;
            }
        }
    });
    poll.start();
    // The single shot is tied to poll, so it is dropped when poll goes out of scope before the
    // timeout.
    QTimer::singleShot(timeoutMs, &poll, &QTimer::stop);
    action();
    poll.stop();
    return text;
}

// Waits, with events handled, while the window is busy or reading, up to timeoutMs. Running past
// the limit only warns, and the test fails on whatever it checks next.
void clickAndWait(QPushButton *button, const InvoiceWindow &window, int timeoutMs)
{
    QTest::mouseClick(button, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return !window.isBusy() && !window.isReading(); }, timeoutMs))
        qWarning("the work the click started has not ended within %d ms", timeoutMs);
}

// A login still running at the limit is warned about, not failed.
void pressLogin(LoginDialog &login, int timeoutMs)
{
    QTest::mouseClick(login.loginButton(), Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return !login.isLoggingIn(); }, timeoutMs))
        qWarning("the login has not ended within %d ms", timeoutMs);
}

void settle(const InvoiceWindow &window, int timeoutMs)
{
    if (!QTest::qWaitFor([&] { return !window.isBusy() && !window.isReading(); }, timeoutMs))
        qWarning("the window still works or reads after %d ms", timeoutMs);
}

// Uses messageBoxText's 20-second default. When no box appears, the empty result comes back as
// soon as the handler returns, because the timeout only bounds the polling.
QString errorOf(const std::function<void()> &handler)
{
    return messageBoxText([&] { HandlerGuard::run(handler); });
}

// The text is split on single spaces, so "stop -m fast" gives stop, -m and fast. QProcess::execute
// returns -2 when the program cannot start and -1 on a crash, and both are fatal here like any
// non-zero exit.
void pgctl(const QString &what)
{
    const int rc = QProcess::execute(qEnvironmentVariable("NOLVEX_TEST_PGCTL"), what.split(QLatin1Char(' ')));
    if (rc != 0)
        qFatal("pg_ctl %s failed (%d)", qPrintable(what), rc);
}

// Decided once per process by a first status call. Any other code, such as the -2 of a program
// that cannot start, means the cluster cannot be controlled.
bool clusterControl()
{
    // pg_ctl status exits with 0 when the server runs, 3 when it does not.
    static const bool possible = [] {
        const int rc = QProcess::execute(qEnvironmentVariable("NOLVEX_TEST_PGCTL"), {QStringLiteral("status")});
        return rc == 0 || rc == 3;
    }();
    return possible;
}

// Restarts only when control is possible and status reports a stopped server; a running cluster is
// left alone.
ClusterGuard::~ClusterGuard()
{
    // pg_ctl status exits with 3 when the server is not running.
    if (clusterControl() && QProcess::execute(qEnvironmentVariable("NOLVEX_TEST_PGCTL"), {QStringLiteral("status")}) == 3)
        pgctl(QStringLiteral("start"));
}

// The script is read from the source tree and run unprepared in one call. The refused status and
// the number field are bound as typed null bigints when 0 or negative, while the imported status
// is always bound as given. A failure in either step stops the run.
void turnOnWriteBack(QSqlDatabase db, qint64 statusImported, qint64 statusRefused, qint64 numberField)
{
    QFile script(QStringLiteral(NOLVEX_SOURCE_DIR "/db/write_back.sql"));
    QSqlQuery q(db);
    if (!script.open(QIODevice::ReadOnly) || !q.exec(QString::fromUtf8(script.readAll())))
        qFatal("db/write_back.sql could not be run: %s", qPrintable(q.lastError().text()));
    const auto orNull = [](qint64 id) { return id > 0 ? QVariant(id) : QVariant(QMetaType(QMetaType::LongLong)); };
    if (!exec(db, QStringLiteral("insert into nolvex_write_back_settings (status_importata, status_refuzata, camp_numar) values (?, ?, ?)"),
              {statusImported, orNull(statusRefused), orNull(numberField)}))
        qFatal("write-back could not be turned on");
}

} // namespace ts
