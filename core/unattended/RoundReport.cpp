/*
 * Turns a round's per-company rows into an aligned text table and folds their exit codes into one.
 * table() sorts the rows by name, escapes names through shownName, sizes each column to its widest
 * cell and pads it. exitCode() combines only the counted rows through ExitCode::worst.
 */
#include "core/unattended/RoundReport.h"

#include "core/unattended/ExitCode.h"

#include <algorithm>

QString RoundReport::shownName(const QString &name)
{
    QString shown;
    shown.reserve(name.size());
    for (const QChar c : name) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

QStringList RoundReport::table(QList<RoundRow> rows)
{
    // Ordered by QString's operator<, which compares UTF-16 code units, so the order is case
    // sensitive.
    std::sort(rows.begin(), rows.end(), [](const RoundRow &a, const RoundRow &b) { return a.company < b.company; });
    const QStringList headings{QStringLiteral("Firma"), QStringLiteral("Cod"), QStringLiteral("Facturi noi"),
                               QStringLiteral("Comenzi"), QStringLiteral("Importate"), QStringLiteral("Refuzate"),
                               QStringLiteral("Scrise BL"), QStringLiteral("Esuate BL"), QStringLiteral("Secunde"),
                               QStringLiteral("Rezultat")};
    QList<QStringList> cells{headings};
    for (const RoundRow &r : std::as_const(rows))
        cells << QStringList{shownName(r.company), r.counted ? QString::number(r.code) : QStringLiteral("-"),
                             QString::number(r.counts.newInvoices), QString::number(r.counts.orders),
                             QString::number(r.counts.imported), QString::number(r.counts.refused),
                             QString::number(r.counts.writtenBack), QString::number(r.counts.writeBackFailed),
                             QString::number(r.seconds, 'f', 1), r.result};
    QList<qsizetype> widths(headings.size(), 0);
    for (const QStringList &row : std::as_const(cells))
        for (qsizetype i = 0; i + 1 < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    QStringList lines;
    for (const QStringList &row : std::as_const(cells)) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i) {
            // The company's name left, the counts right, the result as it is.
            const bool number = i > 0 && i + 1 < row.size();
            // Every cell except the last is padded to its column's width and followed by two
            // spaces.
            line += i + 1 < row.size() ? (number ? row[i].rightJustified(widths[i]) : row[i].leftJustified(widths[i])) + QStringLiteral("  ")
                                       : row[i];
        }
        lines << line;
    }
    return lines;
}

int RoundReport::exitCode(const QList<RoundRow> &rows)
{
    // Starts from Done, so an empty list, or one whose rows are all uncounted, gives 0.
    int worst = ExitCode::Done;
    for (const RoundRow &row : rows)
        if (row.counted)
            worst = ExitCode::worst(worst, row.code);
    return worst;
}
