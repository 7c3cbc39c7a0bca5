#pragma once

#include "TestSupport.h"

#include "StandInServer.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

namespace ts {

// What a program run to its end did: its exit code (-1 when it crashed or
// was killed at its bound) and everything it printed, line ends as "\n".
struct ProgramRun
{
    int code = -1;
    QString output;
    QStringList arguments;
};

// Starts program; input, when given, is written to it and its standard
// input closed.
std::unique_ptr<QProcess> startProgram(const QString &program, const QStringList &arguments,
                                       const std::optional<QByteArray> &input = std::nullopt,
                                       const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                                       const QString &folder = QString());
// Waits for the program's end, killing it after timeoutMs.
ProgramRun finishProgram(QProcess &process, int timeoutMs = 240'000);

// The program itself as an administrator runs it: a home data folder and a
// folder for the settings file of the test's own, and the BaseLinker
// stand-in playing the shops of the companies enrolled.
class ProgramFixture
{
public:
    explicit ProgramFixture(StandInData data, QString token = QStringLiteral("demo-token"));

    // Lets the company's user (an operator there already) use the program,
    // the company's BaseLinker calls going to the stand-in with token.
    void enrol(QSqlDatabase company, const QString &user, const QString &token = QStringLiteral("demo-token")) const;
    QString iniPath() const { return dir.filePath(QStringLiteral("Nolvex.ini")); }
    void writeSettings(const QByteArray &text) const;
    // The program started with the fixture's settings file (unless the
    // arguments name another); it lives as long as the fixture.
    QProcess &start(QStringList arguments, const std::optional<QByteArray> &input = std::nullopt,
                    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    // Started and waited for; a null input sends nothing.
    ProgramRun nolvex(const QStringList &arguments, const QString &input = QString(),
                      const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

    ts::HomeDataFolder home;
    QTemporaryDir dir;
    StandInServer server;

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

} // namespace ts
