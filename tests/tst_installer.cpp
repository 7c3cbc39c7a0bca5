// The Windows installer and the guide's Windows commands, as an
// administrator runs them (Windows only; under Wine in the Windows suites):
// install into Program Files with a Start-menu folder and an uninstaller,
// set up with Notepad's settings file, start, upgrade with every file of the
// administrator's and the operator's kept, uninstall; and the scheduled task
// the guide creates, lists and deletes.
#include "TestSupport.h"
#include "ProgramFixture.h"
#include "TestMain.h"

#include "StandInServer.h"
#include "core/unattended/UnattendedRun.h"
#include "core/invoices/JournalFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class TestInstaller : public QObject
{
    Q_OBJECT

    using Ran = ts::ProgramRun;
    static Ran start(const QString &program, const QStringList &arguments, const QString &input = QString(),
                     const QString &folder = QString())
    {
        const auto p = ts::startProgram(program, arguments, input.isNull() ? std::nullopt : std::optional<QByteArray>(input.toUtf8()),
                                        QProcessEnvironment::systemEnvironment(), folder);
        return ts::finishProgram(*p, 300'000);
    }
    static QString package(const char *variable)
    {
        return qEnvironmentVariable(variable);
    }
    static QString installed() { return QDir::fromNativeSeparators(qEnvironmentVariable("ProgramW6432", QStringLiteral("C:\\Program Files"))) + QStringLiteral("/Nolvex"); }
    // The Start-menu folder: the machine's, where Windows puts a per-machine
    // package's shortcuts; Wine's msiexec puts them in the user's own.
    static QStringList startMenus()
    {
        return {QDir::fromNativeSeparators(qEnvironmentVariable("ProgramData")) + QStringLiteral("/Microsoft/Windows/Start Menu/Programs/Nolvex"),
                QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA")) + QStringLiteral("/Microsoft/Windows/Start Menu/Programs/Nolvex")};
    }
    static bool inStartMenu(const QString &shortcut)
    {
        const QStringList menus = startMenus();
        return std::any_of(menus.begin(), menus.end(), [&](const QString &menu) { return QFile::exists(menu + QLatin1Char('/') + shortcut); });
    }
    // The versions of Nolvex that Apps & features lists.
    static QStringList registeredVersions()
    {
        QSettings uninstall(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
                            QSettings::NativeFormat);
        QStringList versions;
        for (const QString &product : uninstall.childGroups())
            if (uninstall.value(product + QStringLiteral("/DisplayName")).toString() == QLatin1String("Nolvex"))
                versions << uninstall.value(product + QStringLiteral("/DisplayVersion")).toString();
        return versions;
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Nolvex"));
        if (package("NOLVEX_TEST_MSI").isEmpty())
            QSKIP("no installer given (scripts/windows gives one)");
    }

    void installUpgradeUninstall()
    {
        ts::ProgramFixture program(StandInData::generate(6, 20, 30));
        ts::Company c(QStringLiteral("Firma Instalata %1").arg(QCoreApplication::applicationPid()));
        program.enrol(c.company.db(), c.user);

        // Installed silently, as a deployment tool or an administrator's script does.
        Ran ran = start(QStringLiteral("msiexec"), {QStringLiteral("/i"), package("NOLVEX_TEST_MSI"), QStringLiteral("/qn")});
        QVERIFY2(ran.code == 0, qPrintable(ran.output));
        for (const char *file : {"Nolvex.exe", "Qt6Widgets.dll", "libpq.dll", "platforms/qwindows.dll", "sqldrivers/qsqlpsql.dll",
                                 "tls/qschannelbackend.dll", "Nolvex.ini.example", "docs/install.md", "docs/nolvex-run-task.xml"})
            QVERIFY2(QFile::exists(installed() + QLatin1Char('/') + QLatin1String(file)), file);
        QVERIFY(inStartMenu(QStringLiteral("Nolvex.lnk")));
        QVERIFY(inStartMenu(QStringLiteral("Uninstall Nolvex.lnk")));
        const QStringList first = registeredVersions();
        QCOMPARE(first.size(), 1);

        // Set up as the guide says: Nolvex.ini beside Nolvex.exe, saved by
        // Notepad, the password file in the operator's own profile.
        const QString passFolder = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA")) + QStringLiteral("/Nolvex-pgpass");
        QVERIFY(QDir().mkpath(passFolder));
        QFile pass(passFolder + QStringLiteral("/pgpass.conf"));
        QVERIFY(pass.open(QIODevice::WriteOnly));
        pass.write(QStringLiteral("%1:*:*:tresk:%2\r\n").arg(ts::host(), ts::password()).toUtf8());
        pass.close();
        const QByteArray ini = QStringLiteral("\xFEFF; Nolvex at this office\r\n[Registry]\r\nHost = %1\r\nPort = %2\r\nDatabase = %3\r\n"
                                              "[Company]\r\nHost=%1\r\nPort=%2\r\n[Database]\r\nPassFile=%APPDATA%\\Nolvex-pgpass\\pgpass.conf\r\n")
                                   .arg(ts::host()).arg(ts::port()).arg(c.registry.name()).toUtf8();
        QFile settings(installed() + QStringLiteral("/Nolvex.ini"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(ini);
        settings.close();
        const QString nolvex = installed() + QStringLiteral("/Nolvex.exe");
        ran = start(nolvex, {QStringLiteral("--check")});
        QVERIFY2(ran.code == 0, qPrintable(ran.output));
        QVERIFY2(ran.output.contains(QStringLiteral("Setari: ") + QDir::toNativeSeparators(installed()) + QStringLiteral("\\Nolvex.ini\n")),
                 qPrintable(ran.output));
        QVERIFY2(ran.output.contains(QStringLiteral("\\Nolvex-pgpass\\pgpass.conf: OK, prezent")), qPrintable(ran.output));
        QVERIFY2(ran.output.contains(QStringLiteral("Modulul sistemului de ferestre: ") + QDir::toNativeSeparators(installed())), qPrintable(ran.output));
        const QStringList who{QStringLiteral("--company"), c.name, QStringLiteral("--user"), c.user};
        ran = start(nolvex, QStringList{QStringLiteral("--save-password")} + who, c.pass + QLatin1Char('\n'));
        QVERIFY2(ran.code == 0, qPrintable(ran.output));
        ran = start(nolvex, QStringList{QStringLiteral("--run")} + who);
        QVERIFY2(ran.code == int(ExitCode::Done), qPrintable(ran.output));
        const QString journal = c.journalFile();
        QVERIFY(QFile::exists(journal));

        // The next version over it: one product listed, the newer; what the
        // administrator and the operator made is as it was.
        ran = start(QStringLiteral("msiexec"), {QStringLiteral("/i"), package("NOLVEX_TEST_MSI_NEXT"), QStringLiteral("/qn")});
        QVERIFY2(ran.code == 0, qPrintable(ran.output));
        const QStringList next = registeredVersions();
        QCOMPARE(next.size(), 1);
        QVERIFY2(next.first() != first.first(), qPrintable(next.first()));
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QCOMPARE(settings.readAll(), ini);
        settings.close();
        QVERIFY(pass.exists());
        QVERIFY(QFile::exists(journal));
        // The kept password too: the run logs in with it.
        ran = start(nolvex, QStringList{QStringLiteral("--run")} + who);
        QVERIFY2(ran.code == int(ExitCode::Done), qPrintable(ran.output));

        // Uninstalled: the program, its Start-menu folder and its entry go;
        // the administrator's settings and the operators' files stay.
        ran = start(QStringLiteral("msiexec"), {QStringLiteral("/x"), package("NOLVEX_TEST_MSI_NEXT"), QStringLiteral("/qn")});
        QVERIFY2(ran.code == 0, qPrintable(ran.output));
        QVERIFY(!QFile::exists(nolvex));
        QVERIFY(!QFile::exists(installed() + QStringLiteral("/platforms/qwindows.dll")));
        QVERIFY(!inStartMenu(QStringLiteral("Nolvex.lnk")));
        QVERIFY(!inStartMenu(QStringLiteral("Uninstall Nolvex.lnk")));
        QVERIFY(registeredVersions().isEmpty());
        QVERIFY(settings.exists());
        QVERIFY(pass.exists());
        QVERIFY(QFile::exists(journal));
        QVERIFY(QFile::remove(settings.fileName()));
        QVERIFY(QDir(passFolder).removeRecursively());
    }

    // The guide's scheduled task, with its own commands, in the folder that
    // holds the task's file. (Wine's schtasks keeps the task but neither its
    // action nor /Run nor /Query: those are taken as written here.)
    void scheduledTaskAsTheGuideSays()
    {
        QTemporaryDir folder;
        QVERIFY(QFile::copy(QStringLiteral(NOLVEX_SOURCE_DIR "/scheduling/nolvex-run-task.xml"), folder.filePath(QStringLiteral("nolvex-run-task.xml"))));
        const QString task = QDir::fromNativeSeparators(qEnvironmentVariable("SystemRoot")) + QStringLiteral("/System32/Tasks/Nolvex run");
        QVERIFY(!QFile::exists(task));
        Ran ran = start(QStringLiteral("schtasks"), {QStringLiteral("/Create"), QStringLiteral("/TN"), QStringLiteral("Nolvex run"),
                                                     QStringLiteral("/XML"), QStringLiteral("nolvex-run-task.xml")}, QString(), folder.path());
        QVERIFY2(ran.code == 0, qPrintable(ran.output));
        QVERIFY(QFile::exists(task));
        ran = start(QStringLiteral("schtasks"), {QStringLiteral("/Query"), QStringLiteral("/TN"), QStringLiteral("Nolvex run"),
                                                 QStringLiteral("/V"), QStringLiteral("/FO"), QStringLiteral("LIST")});
        QVERIFY2(ran.code == 0, qPrintable(ran.output));
        ran = start(QStringLiteral("schtasks"), {QStringLiteral("/Delete"), QStringLiteral("/TN"), QStringLiteral("Nolvex run"), QStringLiteral("/F")});
        QVERIFY2(ran.code == 0, qPrintable(ran.output));
        QVERIFY(!QFile::exists(task));
    }
};

NOLVEX_TEST_MAIN(TestInstaller)
#include "tst_installer.moc"
