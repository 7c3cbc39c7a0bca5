#include "NolvexVersion.h"
#include "app/MainWindow.h"
#include "app/NolvexApplication.h"
#include "core/AppContext.h"
#include "core/common/AppError.h"
#include "core/common/LocalTimeZone.h"
#include "core/db/InstallationCheck.h"
#include "core/db/InstallSettings.h"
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

static void describeOptions(QCommandLineParser &options, const QCommandLineOption &check)
{
    options.setApplicationDescription(QStringLiteral("BaseLinker invoices and orders into the Tresk ERP"));
    options.addHelpOption();
    options.addVersionOption();
    options.addOption(check);
}

// --help and --version answer without a display.
static bool onlyText(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "-h" || a == "--help" || a == "--help-all" || a == "-v" || a == "--version")
            return true;
    }
    return false;
}

int main(int argc, char *argv[])
{
    keepLocalTimeZoneLoaded();
    const QCommandLineOption check(QStringLiteral("check"),
        QStringLiteral("Checks the installation: the settings file in use, the PostgreSQL driver, the password file "
                       "and its entries, the certificate files, a connection to the registry; shows the main "
                       "window, prints a line for each, and exits (0 when all is well)."));
    QCoreApplication::setApplicationName(QStringLiteral("Nolvex"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NOLVEX_VERSION));
    if (onlyText(argc, argv)) {
        QCoreApplication core(argc, argv);
        QCommandLineParser options;
        describeOptions(options, check);
        options.process(core);
        return 0;
    }

    NolvexApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Nolvex"));
    // The task bar takes the icon from the windows, or on Wayland from the desktop entry.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/nolvex.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("nolvex"));

    QCommandLineParser options;
    describeOptions(options, check);
    options.process(app);

    const QString iniPath = InstallSettings::defaultIniPath();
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
    if (options.isSet(check))
        return checkInstallation(menu, settings, iniPath);
    const int rc = app.exec();
    return rc;
}
