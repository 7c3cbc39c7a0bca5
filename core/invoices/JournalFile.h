#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The journal of a company's runs and imports, kept in the data folder so
// that it outlives the window: each run or import all is a block that starts
// with a heading line, followed by its journal lines as the window showed
// them. The file is kept under a size: when it grows past it, the oldest
// blocks go (the oldest lines, when one block fills it). Several processes
// may write one company's file at once (the window and a scheduled run):
// each append and each trim holds a lock file beside it. Writing is
// best-effort: a journal file that cannot be written never stops a run;
// lastError() says why. A line is written whole or not at all.
class JournalFile
{
public:
    static constexpr qint64 defaultMaxBytes = 1024 * 1024;
    // What a reader takes from the end of the file at the most.
    static constexpr qint64 tailBytes = 256 * 1024;

    explicit JournalFile(QString path, qint64 maxBytes = defaultMaxBytes);

    // The company's file in the data folder: a readable part of the name
    // that every file system accepts, and a short hash of the whole name, so
    // that any company name gives a file of its own. A file an earlier
    // version kept under another name is moved there.
    static QString pathFor(const QString &companyName);
    QString path() const { return m_path; }

    // Starts a block: "### <local date and time> <title>".
    bool beginBlock(const QString &title);
    bool append(const QString &line);
    // The lines of the last block (its heading left out), from the file's
    // tail; empty when there is none or the file cannot be read.
    QStringList lastBlock() const;
    // The last line of the file's tail that starts with the prefix; empty
    // when none does.
    QString lastLineStartingWith(const QString &prefix) const;
    QString lastError() const { return m_error; }

private:
    bool write(const QString &line);
    void trim();
    QByteArray tail() const;

    QString m_path;
    qint64 m_maxBytes;
    QString m_error;
};
