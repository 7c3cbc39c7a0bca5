#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

// The program's command line, read before any application object exists so
// that the kind of application (with a window or without) can follow from
// it: the window by default, or --check, --run, --save-password, --help,
// --version with nobody at the screen. A command line that cannot be run
// has one mistake, said in one line.
class CommandLine
{
public:
    enum class Mode { Window, Check, Run, SavePassword, Help, Version };

    explicit CommandLine(const QStringList &arguments);

    Mode mode() const { return m_mode; }
    bool needsDisplay() const { return m_mode == Mode::Window && m_mistake.isEmpty(); }
    // Empty when the command line can be run.
    QString mistake() const { return m_mistake; }
    QString company() const { return m_parser.value(m_company).trimmed(); }
    bool allCompanies() const { return m_parser.isSet(m_allCompanies); }
    // How many companies at once, with --all-companies.
    int parallel() const;
    int peerWaitSeconds() const;
    QString user() const { return m_parser.value(m_user).trimmed(); }
    bool import() const { return m_parser.isSet(m_import); }
    // The settings file named by --settings; empty for the installation's own.
    QString settingsFile() const { return m_parser.value(m_settings); }
    // Shows the main window and ends once it is idle (start-up benchmarks).
    bool quitWhenShown() const { return m_parser.isSet(m_quitWhenShown); }
    // The help, with the usage line naming the running program.
    QString helpText() const;

    // The arguments as the system gave them, in full Unicode on Windows too.
    static QStringList ofProcess(int argc, char *argv[]);

private:
    QString checkCombination() const;
    QString numberMistake(const QCommandLineOption &option, const QString &what, int lowest, int highest) const;

    QCommandLineParser m_parser;
    QCommandLineOption m_check;
    QCommandLineOption m_run;
    QCommandLineOption m_import;
    QCommandLineOption m_savePassword;
    QCommandLineOption m_company;
    QCommandLineOption m_allCompanies;
    QCommandLineOption m_parallel;
    QCommandLineOption m_peerWait;
    QCommandLineOption m_user;
    QCommandLineOption m_settings;
    QCommandLineOption m_quitWhenShown;
    QCommandLineOption m_help;
    QCommandLineOption m_helpAll;
    QCommandLineOption m_version;
    Mode m_mode = Mode::Window;
    QString m_mistake;
};
