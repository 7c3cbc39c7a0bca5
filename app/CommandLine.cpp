/*
 * Reads the process arguments into one mode and at most one Romanian mistake line, before any
 * application object exists. The constructor registers the program's options and Qt's own window
 * options (hidden), then parses. A parse failure is put into one of three messages by looking at
 * the raw arguments. Otherwise the mode is picked by priority and checkCombination reports the
 * first rule broken. The accessors read the parser afterwards, and ofProcess builds the argument
 * list the constructor expects, program name first.
 */
#include "app/CommandLine.h"

#include "core/unattended/CompanyRound.h"
#include "core/unattended/ExitCode.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#include <shellapi.h>
#endif

// The option keeps working in the parser but is left out of the --help listing; it is taken by
// value and returned with the flag set.
static QCommandLineOption hidden(QCommandLineOption option)
{
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    return option;
}

CommandLine::CommandLine(const QStringList &arguments)
    : m_check(QStringLiteral("check"),
              QStringLiteral("Verifica instalarea fara ecran: fisierul de setari si fiecare greseala din el, driverul "
                             "PostgreSQL, modulul sistemului de ferestre, fisierul de parole si randurile lui, fisierele "
                             "de certificate, depozitul de parole al rularilor, conexiunea la registru. Scrie un rand "
                             "pentru fiecare."))
    , m_run(QStringLiteral("run"),
            QStringLiteral("Fara fereastra: intra ca --user la --company cu parola pastrata de --save-password, preia "
                           "facturile si comenzile din BaseLinker si scrie jurnalul."))
    , m_import(QStringLiteral("import"),
               QStringLiteral("Cu --run: apoi importa in ERP facturile pe care fereastra le arata implicit (ultimele 30 de zile)."))
    , m_savePassword(QStringLiteral("save-password"),
                     QStringLiteral("Cere parola lui --user la --company (nu se vede cand e tastata; UTF-8 cand vine printr-un "
                                    "pipe), o verifica intrand cu ea si o pastreaza pentru --run in depozitul de parole ales "
                                    "de setari."))
    , m_company(QStringLiteral("company"), QStringLiteral("Firma, asa cum se scrie la intrare."), QStringLiteral("nume"))
    , m_allCompanies(QStringLiteral("all-companies"),
                     QStringLiteral("In locul lui --company, cu --run sau --save-password: toate firmele registrului. "
                                    "--save-password cere parola o data si o pastreaza la fiecare firma unde --user intra; "
                                    "--run ruleaza fiecare firma cu parola pastrata ca --company, scrie jurnalul fiecareia "
                                    "si la sfarsit un tabel, si iese cu codul celei mai rele firme. Mai multe astfel de "
                                    "rulari pornite deodata (pe mai multe calculatoare) isi impart firmele prin registru."))
    , m_parallel(QStringLiteral("parallel"),
                 QStringLiteral("Cu --run --all-companies: cate firme deodata, de la 1 la %1 (%2 daca nu se da).")
                     .arg(QString::number(CompanyRound::maxParallel), QString::number(CompanyRound::defaultParallel)),
                 QStringLiteral("n"))
    , m_peerWait(QStringLiteral("peer-wait"),
                 QStringLiteral("Cu --run --all-companies: cat asteapta, in secunde, o rulare care si-a terminat firmele "
                                "celelalte rulari ale rundei sa le termine pe ale lor, de la 0 la %1 (%2 daca nu se da); "
                                "spune pe cine asteapta, iar dupa acest timp se termina fara ele.")
                     .arg(QString::number(CompanyRound::maxPeerWaitSeconds), QString::number(CompanyRound::defaultPeerWaitSeconds)),
                 QStringLiteral("secunde"))
    , m_user(QStringLiteral("user"), QStringLiteral("Operatorul, asa cum se scrie la intrare."), QStringLiteral("nume"))
    , m_settings(QStringLiteral("settings"),
                 QStringLiteral("Fisierul de setari folosit in locul lui Nolvex.ini al instalarii; trebuie sa existe."),
                 QStringLiteral("fisier"))
    , m_quitWhenShown(hidden(QCommandLineOption(QStringLiteral("quit-when-shown"), QStringLiteral("-"))))
    , m_help(QStringList{QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?")}, QStringLiteral("Arata acest ajutor."))
    , m_helpAll(hidden(QCommandLineOption(QStringLiteral("help-all"), QStringLiteral("-"))))
    , m_version(QStringList{QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("Arata versiunea."))
{
    // Each code is right-justified to two columns, so code 3 becomes "   3  " followed by its
    // meaning.
    QStringList codes;
    for (const int code : ExitCode::all())
        codes << QStringLiteral("  %1  %2").arg(QString::number(code).rightJustified(2), ExitCode::meaning(code));
    m_parser.setApplicationDescription(QStringLiteral("Facturile si comenzile din BaseLinker in ERP-ul Tresk.\n\n"
                                                      "Coduri de iesire, pentru --check, --run si --save-password:\n")
                                       + codes.join(QLatin1Char('\n')));
    // Qt's own options (-platform offscreen, -style fusion) are single-dash words.
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Only options added here are recognised; any other name makes parse fail with an unknown
    // option name.
    m_parser.addOptions({m_check, m_run, m_import, m_savePassword, m_company, m_allCompanies, m_parallel, m_peerWait, m_user, m_settings, m_quitWhenShown, m_help,
                         m_helpAll, m_version});
    // The options the window's application object takes for itself.
    for (const char *withValue : {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                                  "qwindowicon", "qwindowtitle", "style", "stylesheet", "session", "display", "geometry"})
        m_parser.addOption(hidden(QCommandLineOption(QString::fromLatin1(withValue), QStringLiteral("-"), QStringLiteral("value"))));
    // These take no value, so -reverse parses, while -reverse=1 fails and is reported below as
    // taking no value.
    for (const char *flag : {"reverse", "widgetcount", "nograb", "dograb", "sync"})
        m_parser.addOption(hidden(QCommandLineOption(QString::fromLatin1(flag), QStringLiteral("-"))));

    // On failure the mode stays Window but m_mistake is set, so needsDisplay is false and the
    // answer goes to the terminal instead of a window.
    if (!m_parser.parse(arguments)) {
        // Qt's own words are English: each of its three cases is said here.
        const QStringList unknown = m_parser.unknownOptionNames();
        // Only the last argument can lack its value: with {"Nolvex", "--run", "--company"}, last
        // is "--company" and lastName is "company", which matches m_company and gives "--company
        // cere o valoare dupa el."
        const QString last = arguments.size() > 1 ? arguments.last() : QString();
        const QString lastName = last.mid(last.startsWith(QLatin1String("--")) ? 2 : 1);
        // The options that take a value; both checks below ask whether a name belongs to one of
        // them.
        const QCommandLineOption *withValue[] = {&m_company, &m_user, &m_parallel, &m_peerWait, &m_settings};
        const bool lastWantsValue = last.startsWith(QLatin1Char('-'))
            && std::any_of(std::begin(withValue), std::end(withValue),
                           [&](const QCommandLineOption *o) { return o->names().contains(lastName); });
        // Unknown names are reported first; a one-letter name is shown with one dash, so -x stays
        // -x, while -foo is shown as --foo.
        if (!unknown.isEmpty())
            m_mistake = QStringLiteral("optiunea %1%2 nu exista.")
                            .arg(unknown.first().size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), unknown.first());
        else if (lastWantsValue)
            m_mistake = QStringLiteral("%1 cere o valoare dupa el.").arg(last);
        else if (const auto given = std::find_if(arguments.cbegin() + 1, arguments.cend(),
                                                 [&](const QString &a) {
                                                     // Cuts "--run=yes" to "--run" and then to the name
                                                     // "run"; an argument without '=' is rejected by the
                                                     // test below, so its uncut form is never used.
                                                     const QString option = a.left(a.indexOf(QLatin1Char('=')));
                                                     const QString name = option.mid(option.startsWith(QLatin1String("--")) ? 2 : 1);
                                                     // Finds the first argument that gives a value with
                                                     // '=' to an option that takes none; "--company=X" is
                                                     // passed over because company takes a value.
                                                     return a.startsWith(QLatin1Char('-')) && a.contains(QLatin1Char('='))
                                                         && std::none_of(std::begin(withValue), std::end(withValue),
                                                                         [&](const QCommandLineOption *o) { return o->names().contains(name); });
                                                 });
                 given != arguments.cend())
            m_mistake = QStringLiteral("%1 nu primeste o valoare.").arg(given->left(given->indexOf(QLatin1Char('='))));
        else
            m_mistake = QStringLiteral("linia de comanda nu se poate citi.");
        // Leaves the combination checks unrun: a command line gets one mistake at most.
        return;
    }
    // The first option set in this order wins, so --help beats --version and both beat the
    // commands; with none of them, the mode stays Window.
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
    // Help and version are answered whatever else is given, so their combination is not checked;
    // checkCombination reads m_mode, so the mode must be set first.
    if (m_mode != Mode::Help && m_mode != Mode::Version)
        m_mistake = checkCombination();
}

// An option given with a value that is not a whole number within its
// bounds: what is wrong; empty when it is not given or is right.
QString CommandLine::numberMistake(const QCommandLineOption &option, const QString &what, int lowest, int highest) const
{
    // An option that is not given is no mistake; the accessor then uses its default.
    if (!m_parser.isSet(option))
        return QString();
    bool number = false;
    // toInt fails for "abc", "3.5" or an empty value, which leaves number false.
    const int n = m_parser.value(option).toInt(&number);
    if (number && n >= lowest && n <= highest)
        return QString();
    // For --parallel 0 this reads "--parallel ia un numar intreg de la 1 la ..., nu "0"."; the raw
    // value is quoted so that a non-number shows as it was typed.
    return QStringLiteral("--%1 ia %2 de la %3 la %4, nu \"%5\".")
        .arg(option.names().first(), what, QString::number(lowest), QString::number(highest), m_parser.value(option));
}

QString CommandLine::checkCombination() const
{
    // A word without dashes is a positional argument; the program takes none, so the first one is
    // named.
    if (!m_parser.positionalArguments().isEmpty())
        return QStringLiteral("\"%1\" nu este o optiune (optiunile incep cu --).").arg(m_parser.positionalArguments().first());
    // Counts the commands given, so any two together are refused even though the mode already
    // picked one of them.
    if (int(m_parser.isSet(m_check)) + int(m_parser.isSet(m_run)) + int(m_parser.isSet(m_savePassword)) > 1)
        return QStringLiteral("--check, --run si --save-password merg doar cate una.");
    // --import with --check, --save-password or no command is refused here.
    if (m_parser.isSet(m_import) && m_mode != Mode::Run)
        return QStringLiteral("--import merge doar cu --run.");
    const bool forWhom = m_mode == Mode::Run || m_mode == Mode::SavePassword;
    if (forWhom && allCompanies() && m_parser.isSet(m_company))
        return QStringLiteral("--company si --all-companies merg doar cate una.");
    // company() and user() are trimmed, so --company "  " counts as missing.
    if (forWhom && ((company().isEmpty() && !allCompanies()) || user().isEmpty()))
        return QStringLiteral("--run [--import] si --save-password cer fiecare --company NUME (sau --all-companies) si --user NUME.");
    // --check and the window refuse company, user and --all-companies instead of ignoring them.
    if (!forWhom && (m_parser.isSet(m_company) || m_parser.isSet(m_user) || allCompanies()))
        return QStringLiteral("--company, --all-companies si --user merg doar cu --run sau --save-password.");
    // Each number option is refused first outside --run --all-companies, then its value is
    // bounded: parallel from 1 to maxParallel, peer wait from 0 to maxPeerWaitSeconds.
    if (m_parser.isSet(m_parallel) && !(m_mode == Mode::Run && allCompanies()))
        return QStringLiteral("--parallel merge doar cu --run --all-companies.");
    if (const QString mistake = numberMistake(m_parallel, QStringLiteral("un numar intreg"), 1, CompanyRound::maxParallel);
        !mistake.isEmpty())
        return mistake;
    if (m_parser.isSet(m_peerWait) && !(m_mode == Mode::Run && allCompanies()))
        return QStringLiteral("--peer-wait merge doar cu --run --all-companies.");
    if (const QString mistake = numberMistake(m_peerWait, QStringLiteral("un numar intreg de secunde"), 0,
                                              CompanyRound::maxPeerWaitSeconds);
        !mistake.isEmpty())
        return mistake;
    // An empty value is reported before the file test; a folder is reported as not a file and a
    // missing path as not existing, both by absolute path.
    if (m_parser.isSet(m_settings)) {
        const QFileInfo named(m_parser.value(m_settings));
        if (m_parser.value(m_settings).isEmpty())
            return QStringLiteral("--settings cere calea fisierului de setari.");
        // A file named on purpose and missing is never replaced by the defaults.
        if (!named.isFile())
            return QStringLiteral("fisierul de setari %1 dat cu --settings %2.")
                .arg(QDir::toNativeSeparators(named.absoluteFilePath()),
                     named.exists() ? QStringLiteral("nu este un fisier") : QStringLiteral("nu exista"));
    }
#ifndef Q_OS_WIN
    // Only the window needs a screen; without -platform, QT_QPA_PLATFORM, DISPLAY or
    // WAYLAND_DISPLAY it is refused here, in the terminal, before any application object is made.
    if (m_mode == Mode::Window && !m_parser.isSet(QStringLiteral("platform")) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return QStringLiteral("nu exista niciun ecran pe care sa se arate fereastra (nici DISPLAY, nici WAYLAND_DISPLAY "
                              "nu sunt date); fara ecran, folositi --check, --run sau --save-password.");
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
    // CommandLineToArgvW splits the wide command line by Windows quoting rules; a null result
    // leaves the list empty, and LocalFree releases the array it returned.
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
    // No bounds check here: an out-of-range value already made checkCombination report a mistake,
    // and the caller stops on that before a round reads this.
    return m_parser.isSet(m_peerWait) ? m_parser.value(m_peerWait).toInt() : CompanyRound::defaultPeerWaitSeconds;
}

QString CommandLine::helpText() const
{
    // Qt writes its own headings in English.
    QString text = m_parser.helpText();
    // Swaps Qt's English headings for Romanian ones; the usage line keeps the program name as Qt
    // writes it.
    text.replace(QStringLiteral("Usage: "), QStringLiteral("Folosire: "));
    text.replace(QStringLiteral(" [options]"), QStringLiteral(" [optiuni]"));
    text.replace(QStringLiteral("\nOptions:\n"), QStringLiteral("\nOptiuni:\n"));
    return text;
}

int CommandLine::parallel() const
{
    // As with peerWaitSeconds, the bounds come from checkCombination, and without --parallel the
    // default applies.
    return m_parser.isSet(m_parallel) ? m_parser.value(m_parallel).toInt() : CompanyRound::defaultParallel;
}
