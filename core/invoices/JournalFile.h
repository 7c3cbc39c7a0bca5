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
// lastError() says why. A line is written whole or not at all, and a
// block's lines never mix with another process's: a block that another
// wrote into goes on under a heading "(continuare)" with the block's mark,
// and a reader takes the parts of a block together. The file and its
// folder are the user's alone.
class JournalFile
{
public:
    static constexpr qint64 defaultMaxBytes = 1024 * 1024;
    // What a reader takes from the end of the file at the most.
    static constexpr qint64 tailBytes = 256 * 1024;

    explicit JournalFile(QString path, qint64 maxBytes = defaultMaxBytes);

    // The company's file in the data folder: a readable part of the name
    // that every file system accepts, and a short hash of the whole name and
    // of the database it is kept in ("host:port" and the database's name), so
    // that any company gives a file of its own, also one whose name another
    // registry gives to another company. A file an earlier version kept
    // under another name (the name's hash alone, the name percent-encoded)
    // is moved there. The database unknown (a run that could not ask the
    // registry), the name alone makes the file's name.
    static QString pathFor(const QString &companyName, const QString &server = QString(), const QString &database = QString());
    // The file of the company the session is logged in to.
    static QString pathFor(const struct Session &session);
    // How the line that ends a run without a window begins.
    static QString unattendedEndPrefix() { return QStringLiteral("Rulare automata terminata"); }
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
    // The lines after the last one starting with prefix, in order; none
    // when no line does.
    QStringList linesAfterLast(const QString &prefix) const;
    QString lastError() const { return m_error; }

private:
    bool write(const QString &line);
    void trim();
    QByteArray tail() const;

    QString m_path;
    qint64 m_maxBytes;
    QString m_error;
};
