/*
 * Turns a finished job's outcome into operator text: the message of the error that ended it, or
 * one line naming the work, how it ended, the time and the counts that kind of job keeps.
 */
#include "core/invoices/WorkOutcome.h"

#include "core/common/AppError.h"

#include <QTime>

QString WorkOutcome::errorText() const
{
    return error ? AppError::messageOf(error) : QString();
}

QString WorkOutcome::inFewWords(const QTime &at) const
{
    // Only the wording for a stopped job uses this: an Import takes the masculine form, every
    // other kind the feminine one.
    const bool feminine = kind != Kind::Import;
    // An error comes before a stop, so a job that was stopped and also failed reads as ended by an
    // error.
    const QString how = error     ? QStringLiteral("s-a oprit cu eroare")
                        : stopped ? (feminine ? QStringLiteral("a fost oprita") : QStringLiteral("a fost oprit"))
                                  : QStringLiteral("s-a terminat");
    const WriteBackRun::Summary &back = writeBack;
    const QString written = QStringLiteral("in BaseLinker %1 scrise, %2 esuate").arg(QString::number(back.written), QString::number(back.failed));
    // Each kind shows its own counts; a WriteBack whose summary has on false says instead that
    // writing to BaseLinker is not turned on for the company.
    QString counts = kind == Kind::Retrieval ? QStringLiteral("%1 facturi noi, %2 comenzi").arg(QString::number(newInvoices), QString::number(ordersSaved))
                     : kind == Kind::Import  ? QStringLiteral("%1 importate, %2 refuzate").arg(QString::number(import.imported), QString::number(import.refused))
                     : kind == Kind::GiveUpWriteBack ? QString::number(givenUp) + QStringLiteral(" facturi")
                     : back.on               ? written
                                             : QStringLiteral("scrierea in BaseLinker nu este pornita pentru firma");
    // An import adds the write-back counts only when something was written or failed, so an import
    // with 0 written and 0 failed shows just its own counts.
    if (kind == Kind::Import && (back.written > 0 || back.failed > 0))
        counts += QStringLiteral("; ") + written;
    if (!writeBackError.isEmpty())
        counts += QStringLiteral("; scrierea in BaseLinker s-a oprit cu eroare");
    const QString work = kind == Kind::Retrieval         ? QStringLiteral("Preluarea")
                         : kind == Kind::Import          ? QStringLiteral("Importul")
                         : kind == Kind::GiveUpWriteBack ? QStringLiteral("Schimbarea scrierii in BaseLinker")
                                                         : QStringLiteral("Scrierea in BaseLinker");
    // The time is shown as hours and minutes, e.g. "Importul s-a terminat la 09:30: 3 importate, 1
    // refuzate".
    return QStringLiteral("%1 %2 la %3: %4").arg(work, how, at.toString(QStringLiteral("HH:mm")), counts);
}
