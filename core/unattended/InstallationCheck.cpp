/*
 * Checks an installation without logging in and yields a list of named items that pass or fail.
 * run() reports the settings file first and stops at its mistakes. Otherwise it queries the
 * registry first to learn the company database endpoints. It then checks libpq's password file for
 * the registry and each company, the certificate files, the credential store and the write-back.
 * passFile() and passFileFields() follow how libpq finds its password file and splits its lines.
 */
#include "core/unattended/InstallationCheck.h"
#include "core/unattended/WriteBackCheck.h"

#include "core/common/AppError.h"
#include "core/common/DatabaseUnavailable.h"
#include "core/db/Databases.h"
#include "core/login/Registry.h"
#include "core/db/PgConnection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTextStream>

#ifdef Q_OS_WIN
#include <windows.h>
#include <shlobj.h>
#endif

// A file not found here. A settings file copied from a Windows machine
// names its files by drive or share, which name nothing on Linux: said so,
// rather than only that it is missing.
static QString notFound(const QString &path, const QString &usual)
{
#ifndef Q_OS_WIN
    static const QRegularExpression windowsPath(QStringLiteral("^([A-Za-z]:[\\\\/]|\\\\\\\\)"));
    if (windowsPath.match(path).hasMatch())
        return QStringLiteral("o cale Windows, care pe Linux nu numeste nimic: scrieti aici calea intreaga, de la / "
                              "(de exemplu /home/nolvex/.pgpass)");
#else
    Q_UNUSED(path);
#endif
    // On Windows, and for any path that does not look like a Windows path, the caller's own
    // wording is returned.
    return usual;
}

InstallationCheck::InstallationCheck(InstallSettings settings, QString iniPath, QStringList settingsMistakes)
    : m_settings(std::move(settings)), m_iniPath(std::move(iniPath)), m_mistakes(std::move(settingsMistakes))
{
}

QList<InstallationCheck::Item> InstallationCheck::run() const
{
    // The settings file's item always comes first, with or without mistakes.
    QList<Item> items{settingsFile()};
    if (!m_mistakes.isEmpty()) {
        for (const QString &mistake : m_mistakes)
            items << Item{QStringLiteral("Greseala in setari"), false, mistake};
        // A final failed item states that nothing else was tried.
        items << Item{QStringLiteral("Celelalte verificari"), false, QStringLiteral("nefacute pana la corectarea fisierului de setari")};
        return items;
    }
    // The companies' servers are known once the registry answered.
    QList<ConnectionSettings> companies;
    // The registry is queried before the password file is checked, because it fills companies. If
    // the query fails, the list stays empty and only the registry's own password entry is checked.
    const Item registry = registryConnection(companies);
    items += passwordFile(companies);
    items += certificates();
    items << credentialStore();
    // The registry's item is listed after the store's, though its query ran first.
    items << registry;
    items += WriteBackCheck(m_settings).run(companies);
    return items;
}

InstallationCheck::Item InstallationCheck::settingsFile() const
{
    const QString shown = QDir::toNativeSeparators(m_iniPath);
    if (!QFileInfo::exists(m_iniPath))
        return {QStringLiteral("Fisierul de setari ") + shown, true, QStringLiteral("nu exista: se folosesc valorile implicite")};
    QFile file(m_iniPath);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("Fisierul de setari ") + shown, false, file.errorString()};
    // A file that opens passes only without mistakes; otherwise the detail counts them.
    return {QStringLiteral("Fisierul de setari ") + shown, m_mistakes.isEmpty(),
            m_mistakes.isEmpty() ? QStringLiteral("citit") : QStringLiteral("greseli: %1").arg(m_mistakes.size())};
}

QString InstallationCheck::passFile() const
{
    // The settings' PassFile wins, then PGPASSFILE, then the platform's default location.
    if (!m_settings.registry.passFile.isEmpty())
        return m_settings.registry.passFile;
    const QString fromEnvironment = QProcessEnvironment::systemEnvironment().value(QStringLiteral("PGPASSFILE"));
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
#ifdef Q_OS_WIN
    // Where libpq looks: the profile's roaming application data, as the
    // shell names it (not the APPDATA variable, which a session may change).
    wchar_t appData[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, appData) != S_OK)
        return QString();
    return QDir(QDir::fromNativeSeparators(QString::fromWCharArray(appData))).filePath(QStringLiteral("postgresql/pgpass.conf"));
#else
    return QDir::home().filePath(QStringLiteral(".pgpass"));
#endif
}

QStringList InstallationCheck::passFileFields(const QString &line)
{
    // Blank lines give no fields, and so do lines whose very first character is '#'.
    if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
        return {};
    // Starts with one empty field. Each unescaped colon opens a new field until there are five;
    // after that, colons stay in the password.
    QStringList fields{QString()};
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        // A backslash adds the next character as it is, so "\:" is a colon inside a field. A
        // backslash at the line's end is kept as itself.
        if (c == QLatin1Char('\\') && i + 1 < line.size())
            fields.last() += line[++i];
        else if (c == QLatin1Char(':') && fields.size() < 5)
            fields << QString();
        else
            fields.last() += c;
    }
    // For example, "db.local:5432:*:tresk:a\:b" gives five fields, the last being "a:b".
    // "host:5432:db" gives three fields, so the result is empty.
    return fields.size() == 5 ? fields : QStringList();
}

// libpq takes a line whose host, port, database and user each match, '*'
// matching anything. The company's database comes from the registry at
// login, so any database will do for it here.
static bool hasEntry(const QList<QStringList> &lines, const ConnectionSettings &endpoint, const QString &database)
{
    const auto matches = [](const QString &field, const QString &value) {
        // A file field of '*' matches anything, and so does an empty value on the settings' side.
        return field == QLatin1String("*") || value.isEmpty() || field == value;
    };
    return std::any_of(lines.begin(), lines.end(), [&](const QStringList &f) {
        return matches(f[0], endpoint.host) && matches(f[1], QString::number(endpoint.port)) && matches(f[2], database)
            && matches(f[3], endpoint.user);
    });
}

QList<InstallationCheck::Item> InstallationCheck::passwordFile(const QList<ConnectionSettings> &companies) const
{
    const QString path = passFile();
    const QString shown = QDir::toNativeSeparators(path);
    // The file is needed when the settings give no registry password, or when the registry names
    // companies and no company password is set. For example, with a registry password set, no
    // company password and two companies, it is needed.
    const bool needed = m_settings.registry.password.isEmpty() || (!companies.isEmpty() && m_settings.company.password.isEmpty());
    QFile file(path);
    // A missing file passes only when it is not needed.
    if (!file.exists())
        return {{QStringLiteral("Fisierul de parole ") + shown, !needed,
                 needed ? notFound(path, QStringLiteral("lipseste, iar setarile nu dau nicio parola")) : QStringLiteral("nu este necesar")}};
    if (!file.open(QIODevice::ReadOnly))
        return {{QStringLiteral("Fisierul de parole ") + shown, false, file.errorString()}};
    QList<Item> items;
#ifndef Q_OS_WIN
    // libpq ignores a password file that others may read.
    if (file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther))
        items << Item{QStringLiteral("Fisierul de parole ") + shown, false,
                      QStringLiteral("il pot citi si altii: libpq il ignora (chmod 600)")};
    else
#endif
        items << Item{QStringLiteral("Fisierul de parole ") + shown, true, QStringLiteral("prezent")};
    // Only lines that split into five fields are kept for matching.
    QList<QStringList> lines;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QStringList fields = passFileFields(in.readLine());
        if (!fields.isEmpty())
            lines << fields;
    }
    // A password given in the settings passes without looking at the file. Otherwise a matching
    // line passes, and anything else fails.
    const auto entry = [&](const QString &name, const ConnectionSettings &endpoint, const QString &database, const QString &password) {
        if (!password.isEmpty())
            items << Item{name, true, QStringLiteral("in fisierul de setari")};
        else if (hasEntry(lines, endpoint, database))
            items << Item{name, true, QStringLiteral("gasita in fisierul de parole")};
        else
            items << Item{name, false, QStringLiteral("fisierul de parole nu are rand pentru acest server, port si utilizatorul tresk")};
    };
    entry(QStringLiteral("Parola registrului de la %1:%2").arg(m_settings.registry.host, QString::number(m_settings.registry.port)),
          m_settings.registry, m_settings.registry.database, m_settings.registry.password);
    // Every company is checked against the same company password from the settings, or else
    // against a line matching its own host, port, database and user.
    for (const ConnectionSettings &company : companies)
        entry(QStringLiteral("Parola bazei de date a firmei %1 de la %2:%3").arg(company.database, company.host, QString::number(company.port)),
              company, company.database, m_settings.company.password);
    return items;
}

QList<InstallationCheck::Item> InstallationCheck::certificates() const
{
    QList<Item> items;
    // Only the paths set in the settings are checked; empty ones are skipped.
    const struct { const char *name; QString path; } files[] = {
        {"Certificatele Registry/SslRootCert", m_settings.registry.sslRootCert},
        {"Certificatele Company/SslRootCert", m_settings.company.sslRootCert},
        {"Certificatele BaseLinker/CaCertificates", m_settings.caCertificates},
    };
    for (const auto &f : files) {
        if (f.path.isEmpty())
            continue;
        const QString name = QLatin1String(f.name) + QLatin1Char(' ') + QDir::toNativeSeparators(f.path);
        // Checked in order: readable, then containing at least one PEM certificate. A pass shows
        // how many certificates were found.
        if (!QFileInfo(f.path).isReadable())
            items << Item{name, false, notFound(f.path, QStringLiteral("lipsesc sau nu se pot citi"))};
        else if (QSslCertificate::fromPath(f.path, QSsl::Pem).isEmpty())
            items << Item{name, false, QStringLiteral("nu contine niciun certificat PEM")};
        else
            items << Item{name, true, QStringLiteral("certificate: %1").arg(QSslCertificate::fromPath(f.path, QSsl::Pem).size())};
    }
    return items;
}

// Asked as a run asks it for a password, so that a store the runs cannot
// reach (no desktop session's Secret Service, a folder others may read) is
// found here and not at 06:00.
InstallationCheck::Item InstallationCheck::credentialStore() const
{
    // Any AppError from the probe becomes the failed item's detail.
    CredentialStore store = m_settings.credentials();
    const QString name = QStringLiteral("Depozitul de parole al rularilor (%1)").arg(store.where());
    try {
        store.probe();
    } catch (const AppError &e) {
        return {name, false, e.message()};
    }
    return {name, true, QStringLiteral("raspunde")};
}

InstallationCheck::Item InstallationCheck::registryConnection(QList<ConnectionSettings> &companies) const
{
    ConnectionSettings settings = m_settings.registry;
    // Limits the connection wait to connectTimeoutSeconds, which is 5 seconds.
    settings.connectTimeoutSeconds = connectTimeoutSeconds;
    PgConnection registry(PgConnection::uniqueName(QStringLiteral("check")), settings);
    const QString name = QStringLiteral("Conexiunea la registru %1:%2 (%3, sslmode %4)")
                             .arg(settings.host, QString::number(settings.port), settings.database, settings.sslMode);
    try {
        // Where the registered companies' databases live, as the login reads them.
        for (const CompanyAddress &address : Registry(registry).companyDatabases())
            companies << address.settingsFrom(m_settings.company);
    } catch (const AppError &e) {
        // An AppError from the connection or the query fails the item with its message.
        return {name, false, e.message()};
    }
    return {name, true, QStringLiteral("conectat, baze de date ale firmelor inregistrate: %1").arg(companies.size())};
}
