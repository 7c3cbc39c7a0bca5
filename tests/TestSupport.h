#pragma once

#include "core/settings/InstallSettings.h"
#include "core/common/WorkProbe.h"
#include "core/db/PgConnection.h"
#include "core/invoices/WorkEngine.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QVariantList>

#include <functional>

class InvoiceWindow;
class LoginDialog;
class QPushButton;

namespace ts {

// The private cluster the test command started; a test run without it fails.
QString host();
int port();
int plainPort();
QString password();
InstallSettings settings();

// The connection's settings with a change made to them.
template <class Change> void editSettings(PgConnection &connection, Change change)
{
    ConnectionSettings settings = connection.settings();
    change(settings);
    connection.setSettings(settings);
}
// The settings a session's jobs and reads connect with, changed.
template <class Change> void editSettings(ConnectionSettings &settings, Change change)
{
    change(settings);
}

// Watches the imports of the engine it is given to, once a test sets step
// or midway (before the import starts): step after each invoice, midway
// between an invoice's ERP call and its outcome written, each on the
// thread that made the engine, the import waiting meanwhile.
class StepProbe : public WorkProbe
{
public:
    std::function<void(qint64 idDoc)> step;
    std::function<void(qint64 idDoc)> midway;
    bool watchesImports() const override { return step || midway; }
    void importStep(qint64 idDoc) override
    {
        if (step)
            step(idDoc);
    }
    void importMidway(qint64 idDoc) override
    {
        if (midway)
            midway(idDoc);
    }
};

// Runs a statement; on failure returns false and the database's message.
bool exec(QSqlDatabase db, const QString &sql, const QVariantList &params = {}, QString *error = nullptr);
QVariant scalar(QSqlDatabase db, const QString &sql, const QVariantList &params = {});

#define TS_EXEC(db, sql, ...)                                                                          \
    do {                                                                                               \
        QString tsError_;                                                                              \
        QVERIFY2(ts::exec(db, QStringLiteral(sql), QVariantList(__VA_OPT__(__VA_ARGS__)), &tsError_), \
                 qPrintable(tsError_));                                                                \
    } while (0)

// Makes Nolvex's write-back tables in a company database (db/write_back.sql,
// as the administrator runs it) and turns write-back on with these
// settings: the stand-in's statuses and field (0 for none).
void turnOnWriteBack(QSqlDatabase db, qint64 statusImported = 7713, qint64 statusRefused = 7714, qint64 numberField = 24492);

// A database made afresh from a template for one test, dropped afterwards.
class TempDb
{
public:
    explicit TempDb(const QString &templateName, int port = 0);
    ~TempDb();
    const QString &name() const { return m_name; }
    QSqlDatabase db() const;
    // A session of its own on a database of the SSL cluster, under a
    // connection name of the caller's (one per thread).
    static QSqlDatabase connectTo(const QString &database, const QString &connection);

private:
    QString m_name;
    QString m_connection;
    int m_port;
};

// A registry and a company database with a company, an operator and this
// program's registration: what a successful login needs.
struct Company
{
    Company(const QString &companyName = QStringLiteral("Firma Test"), const QString &hashType = QStringLiteral("HashSHA2"));
    TempDb registry{QStringLiteral("nolvex_tpl_registry")};
    TempDb company{QStringLiteral("nolvex_tpl_company")};
    QString name;
    QString user = QStringLiteral("ion.pop");
    QString pass = QStringLiteral("Parola1!");
    QString title;     // this executable's application title
    InstallSettings settings() const;   // registry points at this registry database
    // The company's journal file, once logged in; its server at port when given.
    QString journalFile(int serverPort = 0) const;
};

// Who besides the current user may open the file, read from the file system
// itself (Unix mode bits; on Windows the file's access list): empty when
// nobody may.
QStringList othersWithAccess(const QString &path);

// Home data folder of the test: a fresh temporary folder.
class HomeDataFolder
{
public:
    HomeDataFolder();
    ~HomeDataFolder();
    QString path() const;
    // Where the earlier program kept its file: XDG_DATA_HOME on Linux, %APPDATA% on Windows.
    QString root() const;

private:
    QTemporaryDir m_dir;
};

// While it lives, the files the program hands the desktop to open are taken
// here (the handler of file URLs), as a desktop that opens .json files
// takes them; without one, the offscreen platform opens nothing.
class DesktopFiles : public QObject
{
    Q_OBJECT
public:
    DesktopFiles();
    ~DesktopFiles() override;
    QStringList opened;   // local paths, in order

public slots:
    void open(const QUrl &url);
};

// While it lives, answers each file dialog the program shows, as the
// operator would: the path it offered goes to suggested, and path is chosen
// by typing it into the dialog's name field (empty: the dialog is cancelled).
// The texts the operator reads go to texts: the labels of the place, the
// name and the type, then the buttons.
class FileDialogAnswer
{
public:
    explicit FileDialogAnswer(QString path = QString());
    QString path;
    QString suggested;
    QStringList texts;
    int shown = 0;

private:
    QTimer m_poll;
};

// Captures the next message box shown while action runs, closes it and returns its text.
// With question given, a box asking "Da"/"Nu" is answered "Da" first, its
// text kept there, and the box after it is captured.
QString messageBoxText(const std::function<void()> &action, int timeoutMs = 20000, QString *question = nullptr);
// Clicks the button, then waits (the events handled) until the window's
// retrieval or import, if the click started one, has ended.
void clickAndWait(QPushButton *button, const InvoiceWindow &window, int timeoutMs = 240000);
// Presses the dialog's Login, then waits (the events handled) until the
// login has ended, its box shown if it failed.
void pressLogin(LoginDialog &login, int timeoutMs = 60000);
// Waits (the events handled) until the window neither works nor reads.
void settle(const InvoiceWindow &window, int timeoutMs = 60000);
// Runs action; the error box it may show is captured. Returns "" if none.
QString errorOf(const std::function<void()> &handler);

// Runs pg_ctl on the SSL cluster of the test run ("stop -m fast", "start"...).
void pgctl(const QString &what);
// True when this program can run pg_ctl on the test cluster: not as a
// Windows program under Wine, which cannot start the Linux script.
bool clusterControl();
#define TS_REQUIRE_CLUSTER_CONTROL()                                                                          \
    do {                                                                                                      \
        if (!ts::clusterControl())                                                                            \
            QSKIP("stops or restarts the Linux test cluster, which a Windows program under Wine cannot do"); \
    } while (0)
// Starts the SSL cluster again, when a test left it stopped, on leaving the scope.
struct ClusterGuard
{
    ClusterGuard() = default;
    ClusterGuard(const ClusterGuard &) = delete;
    ClusterGuard &operator=(const ClusterGuard &) = delete;
    ~ClusterGuard();
};

} // namespace ts
