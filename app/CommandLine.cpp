#include "app/CommandLine.h"

#include "core/unattended/CompanyRound.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#include <shellapi.h>
#endif

static QCommandLineOption hidden(QCommandLineOption option)
{
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    return option;
}

CommandLine::CommandLine(const QStringList &arguments)
    : m_check(QStringLiteral("check"),
              QStringLiteral("Checks the installation without a display: the settings file and every mistake in it, "
                             "the PostgreSQL driver, the window system's plug-in, the password file and its entries, "
                             "the certificate files, a connection to the registry. Prints a line for each; exits 0 "
                             "when all is well, 1 when a check fails, 2 when the settings file has mistakes."))
    , m_run(QStringLiteral("run"),
            QStringLiteral("Without a window: logs in as --user of --company with the password kept by --save-password, "
                           "retrieves the invoices and orders from BaseLinker and prints the journal. Exit codes: 0 all "
                           "done, 2 wrong command line or settings, 3 login refused or no password kept, 4 another "
                           "retrieval for the company was going, 5 a phase ended early, 6 the ERP refused invoices."))
    , m_import(QStringLiteral("import"),
               QStringLiteral("With --run: then imports into the ERP the invoices the window lists by default (the last 30 days)."))
    , m_savePassword(QStringLiteral("save-password"),
                     QStringLiteral("Asks for the password of --user of --company (not shown as typed; UTF-8 when piped), "
                                    "checks it by logging in, and keeps it in the system's credential store for --run."))
    , m_company(QStringLiteral("company"), QStringLiteral("The company, as typed at login."), QStringLiteral("name"))
    , m_allCompanies(QStringLiteral("all-companies"),
                     QStringLiteral("Instead of --company, with --run or --save-password: every company of the registry. "
                                    "--save-password asks once and keeps the password for each company where --user logs in; "
                                    "--run runs each company with a kept password as --company would, prints each one's journal "
                                    "and a table at the end, and exits with the worst company's code. Several such runs "
                                    "started together (on several machines) share the companies through the registry."))
    , m_parallel(QStringLiteral("parallel"),
                 QStringLiteral("With --run --all-companies: how many companies at once, 1 to %1 (%2 unless given).")
                     .arg(CompanyRound::maxParallel)
                     .arg(CompanyRound::defaultParallel),
                 QStringLiteral("n"))
    , m_peerWait(QStringLiteral("peer-wait"),
                 QStringLiteral("With --run --all-companies: how long, in seconds, a run that has done its companies waits for "
                                "the other runs of the round to end theirs, 0 to %1 (%2 unless given); it says whom it waits "
                                "for, and past the time it ends without them.")
                     .arg(CompanyRound::maxPeerWaitSeconds)
                     .arg(CompanyRound::defaultPeerWaitSeconds),
                 QStringLiteral("seconds"))
    , m_user(QStringLiteral("user"), QStringLiteral("The operator, as typed at login."), QStringLiteral("name"))
    , m_settings(QStringLiteral("settings"),
                 QStringLiteral("The settings file to use instead of the installation's Nolvex.ini; it must exist."),
                 QStringLiteral("file"))
    , m_quitWhenShown(hidden(QCommandLineOption(QStringLiteral("quit-when-shown"), QStringLiteral("-"))))
    , m_help(QStringList{QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?")}, QStringLiteral("Displays this help."))
    , m_helpAll(hidden(QCommandLineOption(QStringLiteral("help-all"), QStringLiteral("-"))))
    , m_version(QStringList{QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("Displays version information."))
{
    m_parser.setApplicationDescription(QStringLiteral("BaseLinker invoices and orders into the Tresk ERP"));
    // Qt's own options (-platform offscreen, -style fusion) are single-dash words.
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_parser.addOptions({m_check, m_run, m_import, m_savePassword, m_company, m_allCompanies, m_parallel, m_peerWait, m_user, m_settings, m_quitWhenShown, m_help,
                         m_helpAll, m_version});
    // The options the window's application object takes for itself.
    for (const char *withValue : {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                                  "qwindowicon", "qwindowtitle", "style", "stylesheet", "session", "display", "geometry"})
        m_parser.addOption(hidden(QCommandLineOption(QString::fromLatin1(withValue), QStringLiteral("-"), QStringLiteral("value"))));
    for (const char *flag : {"reverse", "widgetcount", "nograb", "dograb", "sync"})
        m_parser.addOption(hidden(QCommandLineOption(QString::fromLatin1(flag), QStringLiteral("-"))));

    if (!m_parser.parse(arguments)) {
        m_mistake = m_parser.errorText();
        return;
    }
    if (m_parser.isSet(m_help) || m_parser.isSet(m_helpAll))
        m_mode = Mode::Help;
    else if (m_parser.isSet(m_version))
        m_mode = Mode::Version;
    else if (m_parser.isSet(m_check))
        m_mode = Mode::Check;
    else if (m_parser.isSet(m_run))
        m_mode = Mode::Run;
    else if (m_parser.isSet(m_savePassword))
        m_mode = Mode::SavePassword;
    if (m_mode != Mode::Help && m_mode != Mode::Version)
        m_mistake = checkCombination();
}

// An option given with a value that is not a whole number within its
// bounds: what is wrong; empty when it is not given or is right.
QString CommandLine::numberMistake(const QCommandLineOption &option, const QString &what, int lowest, int highest) const
{
    if (!m_parser.isSet(option))
        return QString();
    bool number = false;
    const int n = m_parser.value(option).toInt(&number);
    if (number && n >= lowest && n <= highest)
        return QString();
    return QStringLiteral("--%1 takes %2 from %3 to %4, not \"%5\".")
        .arg(option.names().first(), what)
        .arg(lowest)
        .arg(highest)
        .arg(m_parser.value(option));
}

QString CommandLine::checkCombination() const
{
    if (!m_parser.positionalArguments().isEmpty())
        return QStringLiteral("\"%1\" is not an option (options start with --).").arg(m_parser.positionalArguments().first());
    if (int(m_parser.isSet(m_check)) + int(m_parser.isSet(m_run)) + int(m_parser.isSet(m_savePassword)) > 1)
        return QStringLiteral("--check, --run and --save-password go one at a time.");
    if (m_parser.isSet(m_import) && m_mode != Mode::Run)
        return QStringLiteral("--import goes only with --run.");
    const bool forWhom = m_mode == Mode::Run || m_mode == Mode::SavePassword;
    if (forWhom && allCompanies() && m_parser.isSet(m_company))
        return QStringLiteral("--company and --all-companies go one at a time.");
    if (forWhom && ((company().isEmpty() && !allCompanies()) || user().isEmpty()))
        return QStringLiteral("--run [--import] and --save-password each need --company NAME (or --all-companies) and --user NAME.");
    if (!forWhom && (m_parser.isSet(m_company) || m_parser.isSet(m_user) || allCompanies()))
        return QStringLiteral("--company, --all-companies and --user go only with --run or --save-password.");
    if (m_parser.isSet(m_parallel) && !(m_mode == Mode::Run && allCompanies()))
        return QStringLiteral("--parallel goes only with --run --all-companies.");
    if (const QString mistake = numberMistake(m_parallel, QStringLiteral("a whole number"), 1, CompanyRound::maxParallel);
        !mistake.isEmpty())
        return mistake;
    if (m_parser.isSet(m_peerWait) && !(m_mode == Mode::Run && allCompanies()))
        return QStringLiteral("--peer-wait goes only with --run --all-companies.");
    if (const QString mistake = numberMistake(m_peerWait, QStringLiteral("a whole number of seconds"), 0,
                                              CompanyRound::maxPeerWaitSeconds);
        !mistake.isEmpty())
        return mistake;
    if (m_parser.isSet(m_settings)) {
        const QFileInfo named(m_parser.value(m_settings));
        if (m_parser.value(m_settings).isEmpty())
            return QStringLiteral("--settings needs the settings file's path.");
        // A file named on purpose and missing is never replaced by the defaults.
        if (!named.isFile())
            return QStringLiteral("the settings file %1 given with --settings %2.")
                .arg(QDir::toNativeSeparators(named.absoluteFilePath()),
                     named.exists() ? QStringLiteral("is not a file") : QStringLiteral("does not exist"));
    }
#ifndef Q_OS_WIN
    if (m_mode == Mode::Window && !m_parser.isSet(QStringLiteral("platform")) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return QStringLiteral("there is no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                              "without one, use --check, --run or --save-password.");
#endif
    return QString();
}

QStringList CommandLine::ofProcess(int argc, char *argv[])
{
#ifdef Q_OS_WIN
    // argv is in the ANSI code page: the wide command line holds any name.
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    int count = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
    QStringList arguments;
    for (int i = 0; wide && i < count; ++i)
        arguments << QString::fromWCharArray(wide[i]);
    LocalFree(wide);
    return arguments;
#else
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
#endif
}

int CommandLine::peerWaitSeconds() const
{
    return m_parser.isSet(m_peerWait) ? m_parser.value(m_peerWait).toInt() : CompanyRound::defaultPeerWaitSeconds;
}

int CommandLine::parallel() const
{
    return m_parser.isSet(m_parallel) ? m_parser.value(m_parallel).toInt() : CompanyRound::defaultParallel;
}
