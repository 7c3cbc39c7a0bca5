#include "core/common/IniFile.h"

#include "core/common/AppError.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

// The text of the file: a byte-order mark says its encoding; without one it
// is UTF-8, or on Windows the system's code page when it is not valid UTF-8
// (Notepad's "ANSI").
// The text of the file: a byte-order mark says its encoding; without one it
// is UTF-8, or on Windows the system's code page when it is not valid UTF-8
// (Notepad's "ANSI"). The whole file is decoded at once: a character left
// unfinished at its end (a file cut short) is a mistake, never dropped.
static QString decode(const QByteArray &content, bool &understood, bool &cut)
{
    understood = true;
    cut = false;
    if (const std::optional<QStringConverter::Encoding> bom = QStringConverter::encodingForData(content)) {
        const qsizetype unit = *bom == QStringConverter::Utf16LE || *bom == QStringConverter::Utf16BE
                                       || *bom == QStringConverter::Utf16
                                   ? 2
                               : *bom == QStringConverter::Utf32LE || *bom == QStringConverter::Utf32BE
                                       || *bom == QStringConverter::Utf32
                                   ? 4
                                   : 1;
        if (content.size() % unit != 0) {
            cut = true;
            return {};
        }
        QStringDecoder decoder(*bom, QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
        QString text = decoder.decode(content);
        understood = !decoder.hasError();
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        return text;
    }
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(content);
    if (!utf8.hasError())
        return text;
#ifdef Q_OS_WIN
    QStringDecoder ansi(QStringConverter::System, QStringConverter::Flag::Stateless);
    text = ansi.decode(content);
    understood = !ansi.hasError();
#else
    understood = false;
#endif
    return text;
}

IniFile IniFile::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Fisierul de setari %1 nu se poate citi: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    // Settings are a few lines: a file far larger is not one.
    constexpr qint64 largest = 1 << 20;
    if (file.size() > largest)
        throw AppError(QStringLiteral("Fisierul de setari %1 are %2 octeti: nu este un fisier de setari.")
                           .arg(QDir::toNativeSeparators(path), QString::number(file.size())));
    return parse(file.readAll(), QDir::toNativeSeparators(path));
}

IniFile IniFile::parse(const QByteArray &content, const QString &shownName)
{
    IniFile ini;
    bool understood = true;
    bool cut = false;
    const QString text = decode(content, understood, cut);
    if (cut) {
        ini.m_mistakes.append({0, QStringLiteral("%1 se termina in mijlocul unui caracter: fisierul a fost taiat. "
                                                 "Salvati-l din nou, intreg.").arg(shownName)});
        return ini;
    }
    if (!understood || text.contains(QChar(0))) {
        ini.m_mistakes.append({0, QStringLiteral("%1 nu este un fisier text (UTF-8): salvati-l din Notepad ca text.").arg(shownName)});
        return ini;
    }
    QString section;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const int number = i + 1;
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        // A byte-order mark pasted inside a line is invisible in an editor
        // and would become part of a name or a value.
        if (trimmed.contains(QChar(0xFEFF))) {
            ini.m_mistakes.append({number, QStringLiteral("%1, linia %2: linia contine un semn de ordine a octetilor (BOM, "
                                                          "invizibil intr-un editor); scrieti linia din nou.")
                                               .arg(shownName, QString::number(number))});
            continue;
        }
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (trimmed.startsWith(QLatin1Char('['))) {
            // A comment may follow the section's name.
            QString header = trimmed;
            const qsizetype close = header.indexOf(QLatin1Char(']'));
            if (close > 0) {
                const QString after = header.mid(close + 1).trimmed();
                if (after.isEmpty() || after.startsWith(QLatin1Char(';')) || after.startsWith(QLatin1Char('#')))
                    header = header.left(close + 1);
            }
            if (!header.endsWith(QLatin1Char(']')) || header.size() < 3) {
                ini.m_mistakes.append({number, QStringLiteral("%1, linia %2: \"%3\" nu este un nume de sectiune ([Sectiune]).")
                                      .arg(shownName, QString::number(number), trimmed.left(80))});
                section.clear();
                continue;
            }
            section = header.mid(1, header.size() - 2).trimmed();
            ini.m_sections.append({section, number});
            continue;
        }
        const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
        if (equals <= 0) {
            ini.m_mistakes.append({number, QStringLiteral("%1, linia %2: \"%3\" nu este o setare (Cheie=valoare), o sectiune sau un comentariu.")
                                  .arg(shownName, QString::number(number), trimmed.left(80))});
            continue;
        }
        if (section.isEmpty()) {
            ini.m_mistakes.append({number, QStringLiteral("%1, linia %2: setarea \"%3\" nu este in nicio sectiune.")
                                  .arg(shownName, QString::number(number), trimmed.left(80))});
            continue;
        }
        Entry entry;
        entry.section = section;
        entry.key = trimmed.left(equals).trimmed();
        entry.value = trimmed.mid(equals + 1).trimmed();
        if (entry.value.size() >= 2 && entry.value.startsWith(QLatin1Char('"')) && entry.value.endsWith(QLatin1Char('"')))
            entry.value = entry.value.mid(1, entry.value.size() - 2);
        entry.line = number;
        ini.m_entries << entry;
    }
    return ini;
}
