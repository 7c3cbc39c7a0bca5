/*
 * Shows the company's journal in a text pane and, in a label, how the last unattended run ended,
 * both read from the journal file that other programs also write. Each reading method opens the
 * file afresh through JournalFile. A session with no company name reads nothing: the pane stays as
 * it is, the label is hidden and the file state is empty.
 */
#include "gui/invoices/JournalPane.h"

#include "core/invoices/JournalFile.h"
#include "core/login/Session.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>

JournalPane::JournalPane(QPlainTextEdit *journal, QLabel *unattended, const Session &session, QObject *parent)
    : QObject(parent), m_journal(journal), m_unattended(unattended), m_session(session)
{
}

void JournalPane::append(const QString &line)
{
    // Each line is followed by a jump of the scroll bar to its end, so the newest line stays in
    // view.
    m_journal->appendPlainText(line);
    m_journal->verticalScrollBar()->setValue(m_journal->verticalScrollBar()->maximum());
}

void JournalPane::showLastBlockIfEmpty()
{
    // Only an empty pane is filled, so showing the window again does not add the block twice.
    if (m_journal->document()->isEmpty() && !m_session.companyName.isEmpty())
        for (const QString &line : JournalFile(JournalFile::pathFor(m_session)).lastBlock())
            m_journal->appendPlainText(line);
}

void JournalPane::showLastUnattendedRun()
{
    // With no company there is no file path, and the label is hidden just as for a file with no
    // unattended end line.
    const QString line = m_session.companyName.isEmpty()
        ? QString()
        : JournalFile(JournalFile::pathFor(m_session)).lastLineStartingWith(JournalFile::unattendedEndPrefix());
    m_unattended->setVisible(!line.isEmpty());
    if (line.isEmpty())
        return;
    // "Rulare automata terminata ( time ): how; cod de iesire N"; one that
    // did not end well stands out, unless what it could not write back to
    // the shop was all written since, here or by another run.
    QString text = QStringLiteral("Ultima rulare automata, terminata ") + line.mid(JournalFile::unattendedEndPrefix().size()).trimmed();
    // Only an exit code of 0 counts as well ended from the start. Code 10 may still count as well
    // ended after a later write-back; any other code stays marked.
    bool wentWell = line.endsWith(QLatin1String("cod de iesire 0"));
    if (line.endsWith(QLatin1String("cod de iesire 10"))) {
        static const QRegularExpression allWritten(QStringLiteral("^Scriere in BaseLinker: \\d+ scrise, 0 esuate, 0 in asteptare \\( (.+) \\)$"));
        const QStringList since = JournalFile(JournalFile::pathFor(m_session)).linesAfterLast(JournalFile::unattendedEndPrefix());
        // The lines after the last unattended end are walked from the newest back. A write-back
        // line with 0 failed and 0 waiting marks the run as mended and adds its time, taken from
        // between the brackets, to the text.
        for (auto it = since.crbegin(); it != since.crend(); ++it) {
            if (const QRegularExpressionMatch m = allWritten.match(*it); m.hasMatch()) {
                text += QStringLiteral(" \u2014 refacut apoi ( ") + m.captured(1)
                        + QStringLiteral(" ): tot ce era de scris in BaseLinker este scris.");
                wentWell = true;
                break;
            }
            if (it->startsWith(QLatin1String("Scriere in BaseLinker: ")))
                break;   // the newest write-back left something: still to mend
        }
    }
    m_unattended->setText(text);
    // The empty style sheet also clears the warning colour left by an earlier call.
    m_unattended->setStyleSheet(wentWell ? QString() : QStringLiteral("color: #b00000;"));
}

QString JournalPane::fileState() const
{
    if (m_session.companyName.isEmpty())
        return {};
    const QFileInfo file(JournalFile::pathFor(m_session));
    // A 2048-byte file gives "2048 " followed by its modification time in milliseconds since the
    // epoch; a missing file gives an empty string.
    return file.exists() ? QStringLiteral("%1 %2").arg(QString::number(file.size()), QString::number(file.lastModified().toMSecsSinceEpoch())) : QString();
}
