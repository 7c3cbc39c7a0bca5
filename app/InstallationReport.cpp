/*
 * Prints the --check report: the settings file in use or the paths searched, the PostgreSQL
 * driver, the window-system plug-in and the bundled icon, then the items from InstallationCheck,
 * one line each. Returns Usage when the settings had mistakes; otherwise it returns Done only when
 * every line was OK.
 */
#include "app/InstallationReport.h"

#include "core/unattended/UnattendedRun.h"
#include "core/settings/InstallSettings.h"
#include "core/unattended/InstallationCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPluginLoader>
#include <QSqlDatabase>

InstallationReport::InstallationReport(QString iniPath, bool iniNamed) : m_iniPath(std::move(iniPath)), m_iniNamed(iniNamed)
{
}

// The plug-in that lets the window appear on this system, loaded (with the
// libraries it needs) but not started, so that no display is needed.
static QString windowSystemPlugin(bool &ok)
{
#ifdef Q_OS_WIN
    const QStringList names{QStringLiteral("qwindows.dll")};
#else
    const QStringList names{QStringLiteral("libqxcb.so"), QStringLiteral("libqwayland-generic.so")};
#endif
    // The program's own folder first: what an unpacked or installed copy carries.
    QStringList folders = QCoreApplication::libraryPaths();
    // Removing it and then prepending it puts the program's folder first without listing it twice.
    folders.removeAll(QCoreApplication::applicationDirPath());
    folders.prepend(QCoreApplication::applicationDirPath());
    for (const QString &folder : folders) {
        for (const QString &name : names) {
            const QString path = QDir(folder).filePath(QStringLiteral("platforms/") + name);
            // The first plug-in file found decides: a failed load is reported, and no further name
            // or folder is tried.
            if (!QFileInfo::exists(path))
                continue;
            QPluginLoader loader(path);
            ok = loader.load();
            return QDir::toNativeSeparators(path) + (ok ? QStringLiteral(": disponibil") : QStringLiteral(": EROARE, ") + loader.errorString());
        }
    }
    ok = false;
    return QStringLiteral("LIPSESTE (%1 in dosarul platforms din %2)")
        .arg(names.join(QStringLiteral(" sau ")), QDir::toNativeSeparators(QCoreApplication::libraryPaths().join(QStringLiteral("; "))));
}

int InstallationReport::print(QTextStream &out) const
{
    out << "Nolvex " << QCoreApplication::applicationVersion() << '\n';
    // A file named with --settings is always shown by path; only when no file was named and the
    // default is missing are the searched paths listed.
    if (QFileInfo::exists(m_iniPath) || m_iniNamed) {
        out << "Setari: " << QDir::toNativeSeparators(m_iniPath) << '\n';
    } else {
        QStringList looked;
        for (const QString &path : InstallSettings::searchedPaths())
            looked << QDir::toNativeSeparators(path);
        out << "Setari: niciun fisier gasit, valorile implicite (cautat: " << looked.join(QStringLiteral(", ")) << ")\n";
    }
    QStringList mistakes;
    // read fills mistakes; the list also goes to InstallationCheck and decides the exit code.
    const InstallSettings settings = InstallSettings::read(m_iniPath, mistakes);
    const bool driver = QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"));
    bool plugin = false;
    const QString pluginLine = windowSystemPlugin(plugin);
    const bool icon = QFile::exists(QStringLiteral(":/nolvex.png"));
    out << "Driverul PostgreSQL (QPSQL): " << (driver ? "disponibil" : "LIPSESTE") << '\n'
        << "Modulul sistemului de ferestre: " << pluginLine << '\n'
        << "Pictograma: " << (icon ? "prezenta" : "LIPSESTE") << '\n';
    bool allWell = driver && plugin && icon;
    // InstallationCheck runs only when the QPSQL driver is available; without it, the report ends
    // after the three local lines and allWell is already false.
    if (driver) {
        for (const InstallationCheck::Item &item : InstallationCheck(settings, m_iniPath, mistakes).run()) {
            out << item.name << ": " << (item.ok ? "OK, " : "EROARE, ") << item.detail << '\n';
            allWell = allWell && item.ok;
        }
    }
    out.flush();
    // Settings mistakes outrank failed checks: with both, Usage is returned.
    if (!mistakes.isEmpty())
        return ExitCode::Usage;
    return allWell ? ExitCode::Done : ExitCode::CheckFailed;
}
