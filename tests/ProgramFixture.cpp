#include "ProgramFixture.h"

#include <QFile>

namespace ts {

std::unique_ptr<QProcess> startProgram(const QString &program, const QStringList &arguments, const std::optional<QByteArray> &input,
                                       const QProcessEnvironment &environment, const QString &folder)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(environment);
    p->setProgram(program);
    p->setArguments(arguments);
    if (!folder.isEmpty())
        p->setWorkingDirectory(folder);
    p->start();
    if (input) {
        p->write(*input);
        // Closing the write channel lets the program see end of input once the data is written.
        p->closeWriteChannel();
    }
    return p;
}

ProgramRun finishProgram(QProcess &p, int timeoutMs)
{
    // After a kill, the second wait reaps the process so that its exit status and output are
    // final.
    if (!p.waitForFinished(timeoutMs))
        p.kill();
    p.waitForFinished(10'000);
    // Standard output comes first and standard error after it, not interleaved as they were
    // printed.
    const QString output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString(output).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
            p.arguments()};
}

ProgramFixture::ProgramFixture(StandInData data, QString token) : server(std::move(data), std::move(token))
{
    server.start();
}

void ProgramFixture::enrol(QSqlDatabase company, const QString &user, const QString &token) const
{
    QString e;
    const auto must = [&](const QString &sql, const QVariantList &params) {
        if (!exec(company, sql, params, &e))
            qFatal("%s", qPrintable(e));
    };
    // Adds the application row only when none exists yet, so that enrolling several users in one
    // company does not duplicate it. Any failing statement ends the test with the database's
    // error.
    if (!scalar(company, QStringLiteral("select count(*) from aplicatie_mob where aplicatie_mob = 'NOLVEX'")).toInt())
        must(QStringLiteral("insert into aplicatie_mob (aplicatie_mob, activ) values ('NOLVEX', true)"), {});
    must(QStringLiteral("insert into aplicatie_mob_emitent (aplicatie_mob, emitent, rol) values ('Nolvex', ?, 'operator')"), {user});
    must(QStringLiteral("insert into config_baselinker (base_url, token) values (?, ?)"), {server.url(), token});
}

void ProgramFixture::writeSettings(const QByteArray &text) const
{
    QFile ini(iniPath());
    // A short write counts as a failure, just like a failed open.
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate) || ini.write(text) != text.size())
        qFatal("the settings file %s could not be written", qPrintable(iniPath()));
}

QProcess &ProgramFixture::start(QStringList arguments, const std::optional<QByteArray> &input, const QProcessEnvironment &environment)
{
    if (!arguments.contains(QStringLiteral("--settings")))
        arguments << QStringLiteral("--settings") << iniPath();
    // Kept in m_processes, so the returned reference stays valid until the fixture is destroyed.
    m_processes.push_back(startProgram(QStringLiteral(NOLVEX_APP), arguments, input, environment));
    return *m_processes.back();
}

ProgramRun ProgramFixture::nolvex(const QStringList &arguments, const QString &input, const QProcessEnvironment &environment)
{
    // A null input sends nothing and leaves standard input open. An empty but non-null string
    // still closes it.
    return finishProgram(start(arguments, input.isNull() ? std::nullopt : std::optional<QByteArray>(input.toUtf8()), environment));
}

} // namespace ts
