#include "NolvexVersion.h"
#include "app/MainWindow.h"
#include "app/NolvexApplication.h"
#include "core/AppContext.h"
#include "core/UnattendedRun.h"
#include "core/common/AppError.h"
#include "core/common/ConsolePassword.h"
#include "core/common/CredentialStore.h"
#include "core/common/ProcessEnd.h"
#include "core/common/LocalTimeZone.h"
#include "core/db/InstallationCheck.h"
#include "core/db/InstallSettings.h"
#include "core/login/LoginService.h"
#include "gui/common/HandlerGuard.h"
#include "gui/invoices/InvoiceWindow.h"
#include "gui/login/LoginDialog.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QSqlDatabase>
#include <QTextStream>
#include <QTimer>

#include <atomic>
#include <csignal>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

// What an administrator (and the package test) needs to know about an
// installation: a line for each item, and a non-zero exit when any fails.
static int checkInstallation(QWidget &mainWindow, const InstallSettings &settings, const QString &iniPath)
{
    QTextStream out(stdout);
    const bool driver = QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"));
    out << "Nolvex " << QApplication::applicationVersion() << '\n'
        << "Settings: " << QDir::toNativeSeparators(iniPath) << (QFileInfo::exists(iniPath) ? "" : " (absent: built-in defaults)") << '\n'
        << "PostgreSQL driver (QPSQL): " << (driver ? "available" : "MISSING") << '\n'
        << "Icon: " << (QApplication::windowIcon().isNull() ? "MISSING" : "present") << '\n';
    bool allWell = true;
    if (driver) {
        for (const InstallationCheck::Item &item : InstallationCheck(settings, iniPath).run()) {
            out << item.name << ": " << (item.ok ? "OK, " : "FAILED, ") << item.detail << '\n';
            allWell = allWell && item.ok;
        }
    }
    // Shown and idle: the event loop has nothing more to do.
    QTimer::singleShot(0, &mainWindow, [] { QApplication::exit(0); });
    const int rc = QApplication::exec();
    out << "Main window: " << (mainWindow.isVisible() ? "shown" : "not shown") << " (" << mainWindow.windowTitle() << ")\n";
    out.flush();
    return rc == 0 && driver && allWell && mainWindow.isVisible() && !QApplication::windowIcon().isNull() ? 0 : 1;
}

// The command line: the window by default, or a run with nobody at the screen.
struct CommandLine
{
    QCommandLineOption check{QStringLiteral("check"),
        QStringLiteral("Checks the installation: the settings file in use, the PostgreSQL driver, the password file "
                       "and its entries, the certificate files, a connection to the registry; shows the main "
                       "window, prints a line for each, and exits (0 when all is well).")};
    QCommandLineOption run{QStringLiteral("run"),
        QStringLiteral("Without a window: logs in as --user of --company with the password kept by --save-password, "
                       "retrieves the invoices and orders from BaseLinker and prints the journal. Exit codes: 0 all "
                       "done, 2 wrong command line or settings, 3 login refused or no password kept, 4 another "
                       "retrieval for the company was going, 5 a phase ended early, 6 the ERP refused invoices.")};
    QCommandLineOption import{QStringLiteral("import"),
        QStringLiteral("With --run: then imports into the ERP the invoices the window lists by default (the last 30 days).")};
    QCommandLineOption savePassword{QStringLiteral("save-password"),
        QStringLiteral("Asks for the password of --user of --company (not shown as typed), checks it by logging in, and "
                       "keeps it in the system's credential store for --run.")};
    QCommandLineOption company{QStringLiteral("company"), QStringLiteral("The company, as typed at login."), QStringLiteral("name")};
    QCommandLineOption user{QStringLiteral("user"), QStringLiteral("The operator, as typed at login."), QStringLiteral("name")};
    QCommandLineOption settings{QStringLiteral("settings"),
        QStringLiteral("The settings file to use instead of the installation's Nolvex.ini."), QStringLiteral("file")};

    void describe(QCommandLineParser &parser) const
    {
        parser.setApplicationDescription(QStringLiteral("BaseLinker invoices and orders into the Tresk ERP"));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOptions({check, run, import, savePassword, company, user, settings});
    }
};

// --help, --version and the runs without a window need no display.
static bool withoutDisplay(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "-h" || a == "--help" || a == "--help-all" || a == "-v" || a == "--version" || a == "--run"
            || a == "--save-password")
            return true;
    }
    return false;
}

#ifdef Q_OS_WIN
// A Windows program of the window kind gets no console of its own: the one
// it was started from is taken for the output and the password's question,
// unless the output already goes somewhere (a file, a scheduler's pipe).
static void useParentConsole()
{
    if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_UNKNOWN)
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
    std::freopen("CONIN$", "r", stdin);
}
#endif

static std::atomic_bool interrupted{false};

// The commands without a window. Returns the exit code.
static int runWithoutDisplay(QCoreApplication &app, const CommandLine &cli)
{
    QCommandLineParser parser;
    cli.describe(parser);
    parser.process(app);
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (!parser.isSet(cli.run) && !parser.isSet(cli.savePassword))
        return 0;   // --help, --version: answered by process()
    // Ctrl+C, or the scheduler ending the task: heard from the start, so that
    // one that comes during the login is not the system's sudden end. The
    // work stops within a second once it runs, and says so in the journal.
    if (parser.isSet(cli.run)) {
        std::signal(SIGINT, [](int) { interrupted = true; });
        std::signal(SIGTERM, [](int) { interrupted = true; });
    }
    const QString company = parser.value(cli.company).trimmed();
    const QString user = parser.value(cli.user).trimmed();
    if (company.isEmpty() || user.isEmpty() || (parser.isSet(cli.run) && parser.isSet(cli.savePassword))
        || (parser.isSet(cli.import) && !parser.isSet(cli.run))) {
        err << "Nolvex: --run [--import] or --save-password, each with --company NAME --user NAME (see --help).\n";
        return UnattendedRun::Usage;
    }
    const QString iniPath = parser.isSet(cli.settings) ? parser.value(cli.settings) : InstallSettings::defaultIniPath();
    InstallSettings settings;
    try {
        settings = InstallSettings::load(iniPath);
    } catch (const AppError &e) {
        err << e.message() << '\n';
        return UnattendedRun::Usage;
    }
    AppContext context(settings);
    CredentialStore store;
    const QString key = CredentialStore::operatorKey(company, user);

    if (parser.isSet(cli.savePassword)) {
        const std::optional<QString> password =
            readPasswordFromConsole(QStringLiteral("Parola operatorului %1 la firma %2: ").arg(user, company));
        if (!password || password->isEmpty()) {
            err << "Nicio parola citita; nu s-a pastrat nimic.\n";
            return UnattendedRun::Usage;
        }
        try {
            LoginService(context.databases(), context.session())
                .logIn(company, user, *password, LoginService::applicationTitle(QCoreApplication::applicationFilePath()));
            store.save(key, *password);
        } catch (const AppError &e) {
            err << e.message() << "\nParola nu s-a pastrat.\n";
            return UnattendedRun::LoginRefused;
        }
        out << "Parola s-a pastrat in depozitul de parole al sistemului; Nolvex --run o foloseste de acum.\n";
        return 0;
    }

    UnattendedRun run(context, out);
    // Why no password can be used ends the journal file as any run's end.
    std::optional<QString> password;
    try {
        password = store.load(key);
        if (!password)
            return run.refuse(company, QStringLiteral("Nicio parola pastrata pentru %1 la firma %2: pastrati-o intai cu "
                                                      "Nolvex --save-password --company ... --user ...").arg(user, company));
    } catch (const AppError &e) {
        return run.refuse(company, e.message());
    }
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &run, [&run] {
        if (interrupted)
            run.stop();
    });
    poll.start(100);
    return run.run(company, user, *password, parser.isSet(cli.import));
}

static int runProgram(int argc, char *argv[])
{
    const CommandLine cli;
    QCoreApplication::setApplicationName(QStringLiteral("Nolvex"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NOLVEX_VERSION));
    if (withoutDisplay(argc, argv)) {
#ifdef Q_OS_WIN
        useParentConsole();
#endif
        QCoreApplication core(argc, argv);
        return runWithoutDisplay(core, cli);
    }

    NolvexApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Nolvex"));
    // The task bar takes the icon from the windows, or on Wayland from the desktop entry.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/nolvex.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("nolvex"));

    QCommandLineParser options;
    cli.describe(options);
    options.process(app);

    const QString iniPath = options.isSet(cli.settings) ? options.value(cli.settings) : InstallSettings::defaultIniPath();
    // Settings that cannot be run with stop the program before any window.
    InstallSettings settings;
    try {
        settings = InstallSettings::load(iniPath);
    } catch (const AppError &e) {
        HandlerGuard::showErrorBox(e.message());
        return 1;
    }

    // The program's objects, made once each in this order; all live until the end.
    AppContext context(settings);
    LoginDialog login(context.databases(), context.session());
    InvoiceWindow invoices(context.databases().company, context.session(), context.engine());
    MainWindow menu(context.session(), login, invoices);
    // Closing the main window ends the program, whatever else is open.
    invoices.setAttribute(Qt::WA_QuitOnClose, false);

    menu.show();
    if (options.isSet(cli.check))
        return checkInstallation(menu, settings, iniPath);
    const int rc = app.exec();
    return rc;
}

int main(int argc, char *argv[])
{
    keepLocalTimeZoneLoaded();
    return endProcess(runProgram(argc, argv));
}
