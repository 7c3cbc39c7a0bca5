#pragma once

#include "core/unattended/RunCounts.h"

#include <QList>
#include <QString>
#include <QStringList>

// What the round of all companies reports: a line a company, and its exit code.
struct RoundRow
{
    QString company;
    QString result;
    int code = 0;
    bool counted = true;   // a company left to another run or without a password of this user is not
    RunCounts counts;
    double seconds = 0;
};

namespace RoundReport {

// The table the round ends with: a heading, then the companies in their
// names' order, the columns aligned.
QStringList table(QList<RoundRow> rows);
// The round's exit code: the worst of the counted companies'.
int exitCode(const QList<RoundRow> &rows);
// A company's name as the terminal shows it: a line break, a control
// character or an escape sequence in it is written out as its code, so
// that no name can forge a line of the report or drive the terminal.
QString shownName(const QString &name);

} // namespace RoundReport
