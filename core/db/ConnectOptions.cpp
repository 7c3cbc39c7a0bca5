#include "core/db/ConnectOptions.h"

#include <QStringList>

#ifdef Q_OS_WIN
#include <QDir>
#include <windows.h>
#endif

// A value in libpq's conninfo syntax: quoted, with quotes and backslashes escaped.
#ifdef Q_OS_WIN
// libpq opens files with the narrow C library, and the driver hands it the
// connection string in the ANSI code page: a path with a letter that code
// page lacks (a Romanian user name on a Western European Windows) would not
// be found. Such a path is given by its short (8.3) name, which is ASCII.
static QString pathForLibpq(const QString &path)
{
    if (QString::fromLocal8Bit(path.toLocal8Bit()) == path)
        return path;
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    const DWORD size = GetShortPathNameW(native.c_str(), nullptr, 0);
    if (size == 0)
        return path;
    std::wstring shortPath(size, L'\0');
    const DWORD written = GetShortPathNameW(native.c_str(), shortPath.data(), size);
    if (written == 0 || written >= size)
        return path;
    shortPath.resize(written);
    return QString::fromStdWString(shortPath);
}
#else
static QString pathForLibpq(const QString &path) { return path; }
#endif

static QString conninfoValue(QString value)
{
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

QString connectOptions(const ConnectionSettings &c)
{
    // Values are quoted for libpq's conninfo; none of them come from the operator.
    QStringList options{QStringLiteral("connect_timeout=") + QString::number(c.connectTimeoutSeconds),
                        QStringLiteral("application_name=") + conninfoValue(c.applicationName)};
    if (!c.sslMode.isEmpty())
        options << QStringLiteral("sslmode=") + c.sslMode;
    if (!c.channelBinding.isEmpty())
        options << QStringLiteral("channel_binding=") + c.channelBinding;
    // A connection that a NAT or VPN drops without a word is noticed within
    // about a minute, idle or waiting; a statement waits for another
    // session's lock no longer than the lock time-out.
    options << QStringLiteral("keepalives=1") << QStringLiteral("keepalives_idle=30")
            << QStringLiteral("keepalives_interval=10") << QStringLiteral("keepalives_count=3")
            << QStringLiteral("tcp_user_timeout=60000")
            << QStringLiteral("options=") + conninfoValue(QStringLiteral("-c lock_timeout=%1").arg(c.lockTimeoutMs));
    if (!c.passFile.isEmpty())
        options << QStringLiteral("passfile=") + conninfoValue(pathForLibpq(c.passFile));
    if (!c.sslRootCert.isEmpty())
        options << QStringLiteral("sslrootcert=") + conninfoValue(pathForLibpq(c.sslRootCert));
    return options.join(QLatin1Char(';'));
}
