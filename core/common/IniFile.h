#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// A settings file as an administrator writes it, in Notepad or any editor:
// [Section] lines (a comment may follow), Key=Value lines, comments on lines
// of their own starting with ; or #. A value is
// taken exactly as written (a backslash is a backslash, C:\Nolvex\pgpass.conf
// stays that), trimmed, and without the double quotes that may surround it.
// UTF-8 with or without a byte-order mark, UTF-16 with one, LF or CRLF line
// ends. Section and key names are matched without regard to case. Whatever
// is not one of these forms is a mistake, reported with its line number.
class IniFile
{
public:
    struct Entry
    {
        QString section;   // as written
        QString key;       // as written
        QString value;
        int line = 0;
    };

    // Reads the file; a file that cannot be read raises AppError.
    static IniFile read(const QString &path);
    static IniFile parse(const QByteArray &content, const QString &shownName);

    const QList<Entry> &entries() const { return m_entries; }
    // Each mistake with its line (0: the whole file), in the file's order.
    const QList<QPair<int, QString>> &mistakes() const { return m_mistakes; }
    // Sections as written, in the order they first appear.
    const QList<QPair<QString, int>> &sections() const { return m_sections; }

private:
    QList<Entry> m_entries;
    QList<QPair<QString, int>> m_sections;
    QList<QPair<int, QString>> m_mistakes;
};
