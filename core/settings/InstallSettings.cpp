/*
 * Builds the installation's settings: built-in values first, then overrides from an INI file whose
 * sections and keys are checked against a fixed list. SettingsReader indexes the file's entries
 * under their canonical section and key, and collects every mistake by line number. Its getters
 * return the built-in value and record a mistake when a value is missing, out of range or not
 * allowed. read returns the settings together with the mistakes, while load turns any mistake into
 * an AppError. searchedPaths and defaultIniPath decide where the file is looked for, and the last
 * two methods turn stored values into options for other components.
 */
#include "core/settings/InstallSettings.h"

#include "core/common/AppError.h"
#include "core/common/IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMultiMap>
#include <QRegularExpression>
#include <QStandardPaths>

// NOLVEX_DEFAULT_COMPANY_HOST and NOLVEX_DEFAULT_REGISTRY_HOST come from the
// build (CMakeLists.txt), their one place.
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

namespace {

// The sections and keys an installation may set, as the example file spells them.
const QList<QPair<QString, QStringList>> &knownKeys()
{
    // These spellings are canonical. The file's sections and keys are matched against them without
    // regard to case, then stored under them.
    static const QStringList endpoint{QStringLiteral("Host"), QStringLiteral("Port"), QStringLiteral("Database"),
                                      QStringLiteral("Password"), QStringLiteral("SslMode"), QStringLiteral("SslRootCert"),
                                      QStringLiteral("ChannelBinding")};
    static const QList<QPair<QString, QStringList>> known{
        {QStringLiteral("Registry"), endpoint},
        {QStringLiteral("Company"), endpoint},
        {QStringLiteral("Database"), {QStringLiteral("PassFile"), QStringLiteral("AnswerTimeoutSeconds")}},
        {QStringLiteral("BaseLinker"),
         {QStringLiteral("RequestsPerMinute"), QStringLiteral("CaCertificates"), QStringLiteral("OrdersMarginDays"),
          QStringLiteral("BlockedTokenWaitMinutes")}},
        {QStringLiteral("Credentials"), {QStringLiteral("Store"), QStringLiteral("Folder")}},
    };
    return known;
}

// The file's settings by section and key as the example spells them, each
// mistake in it said once, with its line.
class SettingsReader
{
public:
    SettingsReader(const IniFile &ini, QString shownPath) : m_path(std::move(shownPath))
    {
        // Parser mistakes, unknown sections, unknown keys and repeated keys all go into one
        // multimap keyed by line, so mistakes() lists them in line order.
        for (const auto &[line, mistake] : ini.mistakes())
            m_mistakes.insert(line, mistake);
        for (const auto &[written, line] : ini.sections())
            if (!known(written))
                m_mistakes.insert(line, QStringLiteral("%1, linia %2: sectiunea [%3] nu este una a programului; sunt %4.")
                                  .arg(m_path, QString::number(line), written.left(80), sectionList()));
        for (const IniFile::Entry &e : ini.entries()) {
            const auto *section = known(e.section);
            // Entries of an unknown section were already reported once at the section header, so
            // they are skipped here without a message of their own.
            if (!section)
                continue;
            const auto key = std::find_if(section->second.begin(), section->second.end(),
                                          [&](const QString &k) { return k.compare(e.key, Qt::CaseInsensitive) == 0; });
            if (key == section->second.end()) {
                m_mistakes.insert(e.line, QStringLiteral("%1, linia %2: \"%3\" nu este o setare a sectiunii [%4]; sunt %5.")
                                  .arg(m_path, QString::number(e.line), e.key.left(80), section->first, section->second.join(QStringLiteral(", "))));
                continue;
            }
            // Example: "host" under "[company]" is stored as "Company/Host", so the getters find
            // it by the canonical names.
            const QString name = section->first + QLatin1Char('/') + *key;
            // The first occurrence wins. Later ones are reported, naming the first one's line.
            if (m_values.contains(name)) {
                m_mistakes.insert(e.line, QStringLiteral("%1, linia %2: [%3] %4 este data a doua oara (prima data pe linia %5).")
                                              .arg(m_path, QString::number(e.line), section->first, *key, QString::number(m_values[name].line)));
                continue;
            }
            m_values.insert(name, e);
        }
    }

    // In the file's order.
    QStringList mistakes() const { return m_mistakes.values(); }

    // The value as written, or the built-in one.
    QString text(const QString &section, const QString &key, const QString &builtIn) const
    {
        const auto it = m_values.find(section + QLatin1Char('/') + key);
        return it == m_values.end() ? builtIn : it->value;
    }

    // A path: %NAME% stands for the environment variable NAME (%APPDATA% on
    // Windows, say), so that one file serves every user of the machine.
    QString path(const QString &section, const QString &key, const QString &builtIn)
    {
        const auto it = m_values.find(section + QLatin1Char('/') + key);
        if (it == m_values.end())
            return builtIn;
        QString value = it->value;
        // Example: with APPDATA set to C:/Users/u/AppData/Roaming, "%APPDATA%/ca.pem" becomes
        // "C:/Users/u/AppData/Roaming/ca.pem".
        static const QRegularExpression variable(QStringLiteral("%([A-Za-z_][A-Za-z0-9_]*)%"));
        QRegularExpressionMatch m;
        qsizetype from = 0;
        while ((m = variable.match(value, from)).hasMatch()) {
            const QString name = m.captured(1);
            // An unset variable rejects the whole value: the built-in one is returned and the
            // mistake is recorded on the entry's line.
            if (!qEnvironmentVariableIsSet(name.toLocal8Bit().constData())) {
                m_mistakes.insert(it->line, QStringLiteral("%1, linia %2: [%3] %4 foloseste %%5%, care nu este o variabila de "
                                                           "mediu a acestui utilizator.")
                                                .arg(m_path, QString::number(it->line), section, key, name));
                return builtIn;
            }
            const QString replacement = qEnvironmentVariable(name.toLocal8Bit().constData());
            value.replace(m.capturedStart(), m.capturedLength(), replacement);
            // The search resumes after the inserted text, so a % inside a variable's value is
            // never taken for the start of another name.
            from = m.capturedStart() + replacement.size();
        }
        return value;
    }

    // One of the allowed words.
    QString word(const QString &section, const QString &key, const QString &builtIn, const QStringList &allowed)
    {
        // The comparison is case-sensitive, so "Require" is refused for SslMode.
        const QString value = text(section, key, builtIn);
        if (!allowed.contains(value)) {
            QStringList shown = allowed;
            // An empty allowed word would not show in the message, so it is replaced by a phrase
            // before joining.
            shown.replaceInStrings(QRegularExpression(QStringLiteral("^$")), QStringLiteral("nimic (cheia goala)"));
            badValue(section, key, value, shown.join(QStringLiteral(", ")));
            return builtIn;
        }
        return value;
    }

    int number(const QString &section, const QString &key, int builtIn, int lowest, int highest)
    {
        const auto it = m_values.find(section + QLatin1Char('/') + key);
        if (it == m_values.end())
            return builtIn;
        bool ok = false;
        // Example: Port "5432" passes, while "0", "70000" or "abc" are reported and the built-in
        // port is kept.
        const int value = it->value.toInt(&ok);
        if (!ok || value < lowest || value > highest) {
            badValue(section, key, it->value, QStringLiteral("numere intregi de la %1 la %2").arg(QString::number(lowest), QString::number(highest)));
            return builtIn;
        }
        return value;
    }

    QString nonEmpty(const QString &section, const QString &key, const QString &builtIn)
    {
        const QString value = text(section, key, builtIn);
        // An empty value written in the file is refused and the built-in value stays.
        if (value.isEmpty()) {
            badValue(section, key, value, QStringLiteral("doar valori care nu sunt goale"));
            return builtIn;
        }
        return value;
    }

    // A value the reader cannot take for a reason of the caller's.
    void refuse(const QString &section, const QString &key, const QString &value, const QString &allowed)
    {
        badValue(section, key, value, allowed);
    }

private:
    // Looks the section up without regard to case and returns the canonical entry, or nullptr when
    // the section is unknown.
    const QPair<QString, QStringList> *known(const QString &section) const
    {
        for (const auto &k : knownKeys())
            if (k.first.compare(section, Qt::CaseInsensitive) == 0)
                return &k;
        return nullptr;
    }
    static QString sectionList()
    {
        QStringList names;
        for (const auto &k : knownKeys())
            names << QLatin1Char('[') + k.first + QLatin1Char(']');
        return names.join(QStringLiteral(", "));
    }
    void badValue(const QString &section, const QString &key, const QString &value, const QString &allowed)
    {
        const auto it = m_values.find(section + QLatin1Char('/') + key);
        const int line = it == m_values.end() ? 0 : it->line;
        m_mistakes.insert(line, QStringLiteral("%1, linia %2: [%3] %4 are valoarea \"%5\"; sunt permise %6.")
                                    .arg(m_path, QString::number(line), section, key, value.left(100), allowed));
    }

    QString m_path;
    // Several mistakes may share one line; values() returns them ordered by line.
    QMultiMap<int, QString> m_mistakes;
    // Keyed by canonical "Section/Key"; each entry keeps its line for later messages.
    QHash<QString, IniFile::Entry> m_values;
};

void readEndpoint(SettingsReader &ini, const QString &group, ConnectionSettings &e)
{
    // Each getter gets the current field as its built-in value, so anything missing or refused
    // leaves that field as it was.
    e.host = ini.nonEmpty(group, QStringLiteral("Host"), e.host);
    e.port = ini.number(group, QStringLiteral("Port"), e.port, 1, 65535);
    e.password = ini.text(group, QStringLiteral("Password"), e.password);
    e.database = ini.nonEmpty(group, QStringLiteral("Database"), e.database);
    e.sslMode = ini.word(group, QStringLiteral("SslMode"), e.sslMode,
                         {QStringLiteral("disable"), QStringLiteral("allow"), QStringLiteral("prefer"), QStringLiteral("require"),
                          QStringLiteral("verify-ca"), QStringLiteral("verify-full")});
    e.sslRootCert = ini.path(group, QStringLiteral("SslRootCert"), e.sslRootCert);
    // Empty: libpq's own default.
    e.channelBinding = ini.word(group, QStringLiteral("ChannelBinding"), e.channelBinding,
                                {QString(), QStringLiteral("disable"), QStringLiteral("prefer"), QStringLiteral("require")});
}

} // namespace

InstallSettings InstallSettings::read(const QString &iniPath, QStringList &mistakes)
{
    // Starts from builtIn, so a missing file gives the built-in settings and no mistakes.
    InstallSettings s = builtIn();
    mistakes.clear();
    if (!QFileInfo::exists(iniPath))
        return s;
    IniFile file;
    try {
        file = IniFile::read(iniPath);
    } catch (const AppError &e) {
        // A file the parser cannot read gives its one message and the built-in settings.
        mistakes << e.message();
        return s;
    }
    SettingsReader ini(file, QDir::toNativeSeparators(iniPath));
    readEndpoint(ini, QStringLiteral("Company"), s.company);
    readEndpoint(ini, QStringLiteral("Registry"), s.registry);
    // PassFile and the answer timeout are read once from [Database] and applied to both
    // connections. Their built-in values come from the registry's settings.
    const QString passFile = ini.path(QStringLiteral("Database"), QStringLiteral("PassFile"), s.registry.passFile);
    const int answerTimeout = ini.number(QStringLiteral("Database"), QStringLiteral("AnswerTimeoutSeconds"),
                                         s.registry.answerTimeoutSeconds, 1, 86'400);
    for (ConnectionSettings *c : {&s.company, &s.registry}) {
        c->passFile = passFile;
        c->answerTimeoutSeconds = answerTimeout;
    }
    // BaseLinker blocks the company's token (and its panel) past 100 requests
    // a minute: the limit is never switched off or raised by an installation.
    const QString bl = QStringLiteral("BaseLinker");
    s.requestsPerMinute = ini.number(bl, QStringLiteral("RequestsPerMinute"), s.requestsPerMinute, 1, 100);
    s.ordersMarginDays = ini.number(bl, QStringLiteral("OrdersMarginDays"), s.ordersMarginDays, 0, 365);
    s.blockedTokenWaitMinutes = ini.number(bl, QStringLiteral("BlockedTokenWaitMinutes"), s.blockedTokenWaitMinutes, 0, 60);
    s.caCertificates = ini.path(bl, QStringLiteral("CaCertificates"), s.caCertificates);
    const QString credentials = QStringLiteral("Credentials");
#ifdef Q_OS_WIN
    // The Credential Manager serves a scheduled task as well (the guide says how).
    const QStringList stores{QStringLiteral("system")};
#else
    const QStringList stores{QStringLiteral("system"), QStringLiteral("files")};
#endif
    // A word outside this platform's list is refused and falls back to "system", so "files" is
    // refused on Windows.
    s.credentialStore = ini.word(credentials, QStringLiteral("Store"), QStringLiteral("system"), stores) == QLatin1String("files")
        ? CredentialStore::Kind::Files
        : CredentialStore::Kind::System;
    s.credentialFolder = ini.path(credentials, QStringLiteral("Folder"), s.credentialFolder);
    // An empty folder is accepted. A relative one is reported, but the value stays in s; load then
    // turns the report into an error.
    if (!s.credentialFolder.isEmpty() && QDir::isRelativePath(s.credentialFolder))
        ini.refuse(credentials, QStringLiteral("Folder"), s.credentialFolder, QStringLiteral("doar cai intregi (de la /)"));
    // Replaces the list with the reader's, which also holds the mistakes the getters above
    // recorded.
    mistakes = ini.mistakes();
    return s;
}

InstallSettings InstallSettings::load(const QString &iniPath)
{
    QStringList mistakes;
    InstallSettings s = read(iniPath, mistakes);
    // All mistakes go into one AppError, one per line.
    if (!mistakes.isEmpty())
        throw AppError(mistakes.join(QLatin1Char('\n')));
    return s;
}

// Settings beside the program: in its Windows folder or a build tree, never
// in a system's program folder (/usr/bin), where a Linux package puts it.
static bool settingsBesideProgram(const QString &programFolder)
{
#ifdef Q_OS_WIN
    Q_UNUSED(programFolder);
    return true;
#else
    // cleanPath runs first, so "/usr/bin/" also matches. endsWith also matches a deeper folder
    // that ends in these names, such as /opt/usr/bin.
    const QString folder = QDir::cleanPath(programFolder);
    return !(folder.endsWith(QLatin1String("/usr/bin")) || folder.endsWith(QLatin1String("/usr/local/bin"))
             || folder.endsWith(QLatin1String("/usr/sbin")));
#endif
}

QStringList InstallSettings::searchedPaths(const QString &programFolder)
{
    QStringList paths;
    if (settingsBesideProgram(programFolder))
        paths << QDir(programFolder).filePath(QStringLiteral("Nolvex.ini"));
    // Then every generic configuration folder, in the order QStandardPaths gives, each with the
    // program's own subfolder.
    for (const QString &folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
        paths << QDir(folder).filePath(QStringLiteral("Nolvex/Nolvex.ini"));
    return paths;
}

QString InstallSettings::defaultIniPath(const QString &programFolder)
{
    // Beside the executable (a Windows folder, a build tree); otherwise the
    // configuration folders: ~/.config/Nolvex, then /etc/xdg/Nolvex. None
    // there: the first place looked at, where the settings are to be put.
    const QStringList paths = searchedPaths(programFolder);
    for (const QString &path : paths)
        if (QFileInfo::exists(path))
            return path;
    // When no file exists anywhere, gives the first searched path. value(0) gives an empty string
    // when the list is empty.
    return paths.value(0);
}

BaseLinkerOptions InstallSettings::baseLinkerOptions(RequestLimiter *limiter) const
{
    BaseLinkerOptions options = BaseLinkerOptions::limitedBy(limiter);
    // An empty caCertificates adds nothing to the options limitedBy returns.
    if (!caCertificates.isEmpty())
        options.trustedPemFiles << caCertificates;
    return options;
}

RetrievalPolicy InstallSettings::retrievalPolicy() const
{
    RetrievalPolicy policy;
    policy.ordersMarginDays = ordersMarginDays;
    // Stored in minutes and converted to milliseconds for the policy. The 0 to 60 range allows 0.
    policy.blockWaitMaxMs = RetrievalPolicy::msOfMinutes(blockedTokenWaitMinutes);
    return policy;
}
