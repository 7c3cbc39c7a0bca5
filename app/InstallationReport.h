#pragma once

#include <QString>
#include <QTextStream>

// What `Nolvex --check` tells an administrator, with no display needed: the
// settings file in use (or where it was looked for) and each mistake in it,
// the PostgreSQL driver, the window system's plug-in, the icon, then the
// installation's own checks. One line per item; the exit code is 0 when all
// is well, 1 when a check failed, 2 when the settings file has mistakes.
class InstallationReport
{
public:
    InstallationReport(QString iniPath, bool iniNamed);

    int print(QTextStream &out) const;

private:
    QString m_iniPath;
    bool m_iniNamed;   // given with --settings rather than looked for
};
