/*
 * Builds the installation's settings from built-in values, then overlays those an INI file gives
 * for the company and registry endpoints, the password file and the BaseLinker limits. Each value
 * read is checked where a wrong one would matter, and a bad one throws an AppError that names the
 * key, the file and what is allowed. defaultIniPath chooses the file that load reads, and
 * baseLinkerOptions and retrievalPolicy turn the loaded values into the options the retrieval code
 * takes.
 */
#include "core/db/InstallSettings.h"

#include "core/common/AppError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#ifndef NOLVEX_DEFAULT_COMPANY_HOST
// A build may define either host on the compiler's command line; only an undefined one falls back
// to localhost.
#define NOLVEX_DEFAULT_COMPANY_HOST "localhost"
#endif
#ifndef NOLVEX_DEFAULT_REGISTRY_HOST
#define NOLVEX_DEFAULT_REGISTRY_HOST "localhost"
#endif

InstallSettings InstallSettings::builtIn()
{
    InstallSettings s;
    s.company.host = QStringLiteral(NOLVEX_DEFAULT_COMPANY_HOST);
    s.registry.host = QStringLiteral(NOLVEX_DEFAULT_REGISTRY_HOST);
    s.company.database = QStringLiteral("tresk1");
    s.registry.database = QStringLiteral("tresk_mob");
    // The company connection asks for SSL where the server offers it, the
    // registry requires it.
    s.company.sslMode = QStringLiteral("prefer");
    s.registry.sslMode = QStringLiteral("require");
    return s;
}

static AppError badSetting(const QString &iniPath, const QString &key, const QString &value, const QString &allowed)
{
    // Only the first 100 characters of the value go into the message, so that a long or binary
    // value cannot flood it.
    return AppError(QStringLiteral("Setarea %1 din %2 are valoarea \"%3\"; sunt permise %4.")
                        .arg(key, QDir::toNativeSeparators(iniPath), value.left(100), allowed));
}

static void readEndpoint(QSettings &ini, const QString &iniPath, const QString &group, DbEndpoint &e)
{
    ini.beginGroup(group);
    // Each key left out of the group keeps the value already in the endpoint, the built-in one
    // when load calls this.
    e.host = ini.value(QStringLiteral("Host"), e.host).toString();
    e.port = ini.value(QStringLiteral("Port"), e.port).toInt();
    e.password = ini.value(QStringLiteral("Password"), e.password).toString();
    e.database = ini.value(QStringLiteral("Database"), e.database).toString();
    e.sslMode = ini.value(QStringLiteral("SslMode"), e.sslMode).toString().trimmed();
    e.sslRootCert = ini.value(QStringLiteral("SslRootCert"), e.sslRootCert).toString();
    e.channelBinding = ini.value(QStringLiteral("ChannelBinding"), e.channelBinding).toString().trimmed();
    ini.endGroup();
    // The empty entry lets an absent ChannelBinding leave the choice to libpq; the value is
    // trimmed first, so " prefer " passes as prefer.
    static const QStringList bindings{QString(), QStringLiteral("disable"), QStringLiteral("prefer"), QStringLiteral("require")};
    if (!bindings.contains(e.channelBinding))
        throw badSetting(iniPath, QStringLiteral("[%1] ChannelBinding").arg(group), e.channelBinding,
                         QStringLiteral("disable, prefer, require"));
    // SslMode has no empty entry, so a key present with nothing after it is refused rather than
    // left to libpq.
    static const QStringList modes{QStringLiteral("disable"), QStringLiteral("allow"), QStringLiteral("prefer"),
                                   QStringLiteral("require"), QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
    if (!modes.contains(e.sslMode))
        throw badSetting(iniPath, QStringLiteral("[%1] SslMode").arg(group), e.sslMode, modes.join(QStringLiteral(", ")));
}

// BaseLinker blocks the company's token (and its panel) past 100 requests a
// minute: the limit is never switched off or raised by an installation.
static int readWholeNumber(QSettings &ini, const QString &iniPath, const QString &name, int builtIn, int lowest, int highest)
{
    const QString key = QStringLiteral("BaseLinker/") + name;
    // An absent key takes the built-in value unchecked; only a value the file gives is held to the
    // range.
    if (!ini.contains(key))
        return builtIn;
    const QString text = ini.value(key).toString().trimmed();
    bool ok = false;
    const int value = text.toInt(&ok);
    // "abc" fails toInt and 150 is above a highest of 100, so both throw, while 100 itself is
    // accepted.
    if (!ok || value < lowest || value > highest)
        throw badSetting(iniPath, QStringLiteral("[BaseLinker] ") + name, text,
                         QStringLiteral("numere intregi de la %1 la %2").arg(lowest).arg(highest));
    return value;
}

InstallSettings InstallSettings::load(const QString &iniPath)
{
    InstallSettings s = builtIn();
    // No file is no error: the installation runs on the built-in values.
    if (!QFileInfo::exists(iniPath))
        return s;
    QSettings ini(iniPath, QSettings::IniFormat);
    readEndpoint(ini, iniPath, QStringLiteral("Company"), s.company);
    readEndpoint(ini, iniPath, QStringLiteral("Registry"), s.registry);
    s.passFile = ini.value(QStringLiteral("Database/PassFile"), s.passFile).toString();
    s.requestsPerMinute = readWholeNumber(ini, iniPath, QStringLiteral("RequestsPerMinute"), s.requestsPerMinute, 1, 100);
    s.ordersMarginDays = readWholeNumber(ini, iniPath, QStringLiteral("OrdersMarginDays"), s.ordersMarginDays, 0, 365);
    s.blockedTokenWaitMinutes =
        readWholeNumber(ini, iniPath, QStringLiteral("BlockedTokenWaitMinutes"), s.blockedTokenWaitMinutes, 0, 60);
    s.caCertificates = ini.value(QStringLiteral("BaseLinker/CaCertificates"), s.caCertificates).toString();
    return s;
}

QString InstallSettings::defaultIniPath()
{
    // Beside the executable (a Windows folder, a build tree); otherwise the
    // configuration folders: ~/.config/Nolvex, then /etc/xdg/Nolvex.
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Nolvex.ini"));
    if (QFileInfo::exists(beside))
        return beside;
    const QString configured = QStandardPaths::locate(QStandardPaths::GenericConfigLocation, QStringLiteral("Nolvex/Nolvex.ini"));
    // When neither folder has the file, the path beside the executable is still returned, so load
    // finds nothing there and keeps the built-ins.
    return configured.isEmpty() ? beside : configured;
}

BaseLinkerOptions InstallSettings::baseLinkerOptions(RequestLimiter *limiter) const
{
    BaseLinkerOptions options = BaseLinkerOptions::limitedBy(limiter);
    // An empty setting adds no file, and the trust then comes only from what limitedBy set up.
    if (!caCertificates.isEmpty())
        options.trustedPemFiles << caCertificates;
    return options;
}

RetrievalPolicy InstallSettings::retrievalPolicy() const
{
    RetrievalPolicy policy;
    policy.ordersMarginDays = ordersMarginDays;
    // The multiplier is 64-bit so that the product is made without int overflow: 5 minutes gives
    // 300000 ms.
    policy.blockWaitMaxMs = blockedTokenWaitMinutes * 60'000LL;
    return policy;
}
