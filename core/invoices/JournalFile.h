#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// The journal of a company's runs and imports, kept in the data folder so
// that it outlives the window: each run or import all is a block that starts
// with a heading line, followed by its journal lines as the window showed
// them. The file is kept under a size: when it grows past it, the oldest
// blocks go. Writing is best-effort: a journal file that cannot be written
// never stops a run; lastError() says why.
class JournalFile
{
public:
    static constexpr qint64 defaultMaxBytes = 1024 * 1024;

    explicit JournalFile(QString path, qint64 maxBytes = defaultMaxBytes);

    // The company's file in the data folder; any company name gives a file
    // name of its own that every platform accepts.
    static QString pathFor(const QString &companyName);
    QString path() const { return m_path; }

    // Starts a block: "### <local date and time> <title>".
    bool beginBlock(const QString &title);
    bool append(const QString &line);
    // The lines of the last block (its heading left out); empty when there
    // is none or the file cannot be read.
    QStringList lastBlock() const;
    // The file's last line that starts with the prefix; empty when none does.
    QString lastLineStartingWith(const QString &prefix) const;
    QString lastError() const { return m_error; }

private:
    bool write(const QString &line);
    void trim();

    QString m_path;
    qint64 m_maxBytes;
    QString m_error;
};
