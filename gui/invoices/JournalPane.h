#pragma once

#include <QObject>
#include <QString>

class QLabel;
class QPlainTextEdit;
struct Session;

// The journal under the grid and, above it, how the company's last run
// without a window ended: both as the company's journal file says, which
// other programs (a scheduled run) write too.
class JournalPane : public QObject
{
    Q_OBJECT
public:
    JournalPane(QPlainTextEdit *journal, QLabel *unattended, const Session &session, QObject *parent = nullptr);

    void append(const QString &line);
    // An empty journal shows the company's last run or import from the file.
    void showLastBlockIfEmpty();
    void showLastUnattendedRun();
    // The file's size and time: a change says another program wrote it.
    QString fileState() const;

private:
    QPlainTextEdit *m_journal;
    QLabel *m_unattended;
    const Session &m_session;
};
