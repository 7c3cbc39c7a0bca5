#include "NolvexVersion.h"
#include "app/CommandLine.h"
#include "app/InstallationReport.h"
#include "app/MainWindow.h"
#include "app/NolvexApplication.h"
#include "app/StopOnSignals.h"
#include "core/unattended/AppContext.h"
#include "core/unattended/CompanyRound.h"
#include "core/unattended/UnattendedRun.h"
#include "core/common/AppError.h"
#include "core/common/ConsolePassword.h"
#include "core/common/CredentialStore.h"
#include "core/common/DatabaseUnavailable.h"
#include "core/common/ProcessEnd.h"
#include "core/common/LocalTimeZone.h"
#include "core/settings/InstallSettings.h"
#include "core/login/LoginService.h"
#include "gui/common/HandlerGuard.h"
#include "gui/common/QtTexts.h"
#include "gui/invoices/InvoiceWindow.h"
#include "gui/login/LoginDialog.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QTextStream>
#include <QTimer>

#include <optional>
#include <memory>

#include <csignal>
#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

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

// One line naming the mistake, and the usage exit code.
static int usageMistake(const QString &mistake)
{
    QTextStream(stderr) << "Nolvex: " << mistake << " Vedeti Nolvex --help.\n";
    return ExitCode::Usage;
}

// The settings file to use: the one --settings names (it exists), or the
// installation's own, which may not.
static QString settingsPath(const CommandLine &cli)
{
    return cli.settingsFile().isEmpty() ? InstallSettings::defaultIniPath() : QFileInfo(cli.settingsFile()).absoluteFilePath();
}

// --run and --save-password with --all-companies.
static int runAllCompanies(const CommandLine &cli, const InstallSettings &settings, CredentialStore &store, const StopToken &stop)
{
    QTextStream out(stdout);
    const QString user = cli.user();
    CompanyRound round(settings, out,
                       {user, cli.import(), cli.parallel(), LoginService::applicationTitle(QCoreApplication::applicationFilePath()),
                        cli.peerWaitSeconds()},
                       stop);
    if (cli.mode() == CommandLine::Mode::SavePassword) {
        std::optional<QString> password;
        try {
            password = readPasswordFromConsole(QStringLiteral("Parola operatorului %1 la firmele registrului: ").arg(user));
        } catch (const AppError &e) {
            QTextStream(stderr) << e.message() << '\n';
            return ExitCode::Usage;
        }
        if (!password || password->isEmpty()) {
            QTextStream(stderr) << "Nicio parola citita; nu s-a pastrat nimic.\n";
            return ExitCode::Usage;
        }
        return round.keepPassword(*password, [&](const QString &company, bool kept) {
            if (kept) {
                store.save(CredentialStore::Entry::Password, company, user, *password);
                store.remove(CredentialStore::Entry::Refused, company, user);
            } else {
                store.save(CredentialStore::Entry::Refused, company, user, QStringLiteral("refuzata"));
            }
        });
    }
    return round.run([&](const QString &company) {
        CompanyRound::Kept kept{store.load(CredentialStore::Entry::Password, company, user)};
        kept.refused = !kept.password && store.load(CredentialStore::Entry::Refused, company, user);
        return kept;
    });
}

// The database driver's note that it could not let go of a statement on a
// session already gone: the run has said in its own words that the session
// went, and the administrator's terminal is not the driver's log.
static QtMessageHandler driverNotesPassOn = nullptr;
static void dropDriverNotes(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("Unable to free statement")))
        return;
    if (driverNotesPassOn)
        driverNotesPassOn(type, context, message);
}

// The commands without a window, a run's stop heard since the program
// began. Returns the exit code.
static int runWithoutDisplay(const CommandLine &cli, const StopToken &stop)
{
    driverNotesPassOn = qInstallMessageHandler(dropDriverNotes);
    QTextStream out(stdout);
    QTextStream err(stderr);
    switch (cli.mode()) {
    case CommandLine::Mode::Help:
        out << cli.helpText();
        return ExitCode::Done;
    case CommandLine::Mode::Version:
        out << "Nolvex " << QCoreApplication::applicationVersion() << '\n';
        return ExitCode::Done;
    default:
        break;
    }
    if (!cli.mistake().isEmpty())
        return usageMistake(cli.mistake());
    const QString iniPath = settingsPath(cli);
    if (cli.mode() == CommandLine::Mode::Check)
        return InstallationReport(iniPath, !cli.settingsFile().isEmpty()).print(out);

    InstallSettings settings;
    try {
        settings = InstallSettings::load(iniPath);
    } catch (const AppError &e) {
        err << e.message() << '\n';
        return ExitCode::Usage;
    }
    CredentialStore store = settings.credentials();
    const QString company = cli.company();
    const QString user = cli.user();
    if (cli.allCompanies())
        return runAllCompanies(cli, settings, store, stop);
    AppContext context(settings);
    UnattendedRun run(context, out, QString(), stop);

    if (cli.mode() == CommandLine::Mode::SavePassword) {
        std::optional<QString> password;
        try {
            password = readPasswordFromConsole(QStringLiteral("Parola operatorului %1 la firma %2: ").arg(user, company));
        } catch (const AppError &e) {
            err << e.message() << '\n';
            return ExitCode::Usage;
        }
        if (!password || password->isEmpty()) {
            err << "Nicio parola citita; nu s-a pastrat nimic.\n";
            return ExitCode::Usage;
        }
        // A name typed in another case is the registry's company, kept under its spelling.
        const std::optional<CompanyAddress> found = run.findCompany(company);
        const QString name = found ? found->name : company;
        try {
            LoginService login(context.databases(), context.session());
            const QString title = LoginService::applicationTitle(QCoreApplication::applicationFilePath());
            if (found)
                login.logIn(*found, name, user, *password, title);
            else
                login.logIn(name, user, *password, title);
        } catch (const DatabaseUnavailable &e) {
            err << e.message() << "\nParola nu s-a pastrat.\n";
            return ExitCode::ServerUnreachable;
        } catch (const AppError &e) {
            err << e.message() << "\nParola nu s-a pastrat.\n";
            return ExitCode::LoginRefused;
        }
        try {
            store.save(CredentialStore::Entry::Password, name, user, *password);
            store.remove(CredentialStore::Entry::Refused, name, user);
        } catch (const AppError &e) {
            err << e.message() << "\nParola nu s-a pastrat.\n";
            return ExitCode::NoPassword;
        }
        out << "Parola s-a pastrat in " << store.where() << "; Nolvex --run o foloseste de acum.\n";
        return ExitCode::Done;
    }

    // Why no password can be used ends the journal file as any run's end.
    // A name typed in another case is the registry's company: its password
    // is kept under the registry's spelling.
    // (Windows' store finds a name in any case: the login would not.)
    std::optional<QString> password;
    const std::optional<CompanyAddress> found = run.findCompany(company);
    const QString name = found ? found->name : company;
    try {
        password = store.load(CredentialStore::Entry::Password, name, user);
        if (!password && name != company)
            password = store.load(CredentialStore::Entry::Password, company, user);
        if (!password)
            return run.refuse(name, ExitCode::NoPassword,
                              QStringLiteral("Nicio parola pastrata pentru %1 la firma %2: pastrati-o intai cu "
                                             "Nolvex --save-password --company ... --user ...").arg(user, name));
    } catch (const AppError &e) {
        return run.refuse(name, ExitCode::NoPassword, e.message());
    }
    return run.run(name, user, *password, cli.import(), found);
}

// onSignals: heard since the process began; only a run stops on them.
static int runProgram(int argc, char *argv[], StopOnSignals &onSignals, const StopToken &stop)
{
    QCoreApplication::setApplicationName(QStringLiteral("Nolvex"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NOLVEX_VERSION));
    // Read before any application object: only the window needs a display,
    // and a mistake is answered in the terminal, never in a box.
    const CommandLine cli(CommandLine::ofProcess(argc, argv));
    if (cli.needsDisplay() || cli.mode() != CommandLine::Mode::Run) {
        // What does not stop on a signal ends as the system ends it.
        if (const int caught = onSignals.release())
            std::raise(caught);
    }
    if (!cli.needsDisplay()) {
#ifdef Q_OS_WIN
        useParentConsole();
#endif
        QCoreApplication core(argc, argv);
        return runWithoutDisplay(cli, stop);
    }

    NolvexApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Nolvex"));
    HandlerGuard::run([&] { showQtTextsInRomanian(app); });
    // The task bar takes the icon from the windows, or on Wayland from the desktop entry.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/nolvex.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("nolvex"));

    // Settings that cannot be run with stop the program before any window.
    InstallSettings settings;
    try {
        settings = InstallSettings::load(settingsPath(cli));
    } catch (const AppError &e) {
        QTextStream(stderr) << e.message() << '\n';
        HandlerGuard::showErrorBox(e.message());
        return ExitCode::Usage;
    }

    // The program's objects, made once each in this order; all live until the end.
    AppContext context(settings);
    LoginDialog login(context.databases(), context.session());
    // The invoice window is made when it is first opened: the first screen
    // does without it, and starts sooner.
    std::unique_ptr<InvoiceWindow> invoices;
    const auto invoiceWindow = [&]() -> InvoiceWindow & {
        if (!invoices) {
            invoices = std::make_unique<InvoiceWindow>(context.session(), context.engine());
            // Closing the main window ends the program, whatever else is open.
            invoices->setAttribute(Qt::WA_QuitOnClose, false);
        }
        return *invoices;
    };
    MainWindow menu(context.session(), login, invoiceWindow);

    menu.show();
    if (cli.quitWhenShown())
        QTimer::singleShot(0, &menu, [] { QApplication::exit(0); });
    return app.exec();
}

// The last guard: whatever escaped every other still ends the process with
// an end line and its exit code, never the runtime's abort.
int main(int argc, char *argv[])
{
    // A run's stop, heard from the first moment: a signal while the program
    // starts ends the run with its end line, as one that comes later does.
    const StopToken stop;
    StopOnSignals onSignals(stop);
    keepLocalTimeZoneLoaded();
    int code = ExitCode::EndedEarly;
    try {
        code = runProgram(argc, argv, onSignals, stop);
    } catch (...) {
        QTextStream(stdout) << UnattendedRun::endLine(QStringLiteral("oprita de o eroare neasteptata: ")
                                                          + AppError::messageOf(std::current_exception()),
                                                      code)
                            << '\n';
    }
    return endProcess(code);
}
