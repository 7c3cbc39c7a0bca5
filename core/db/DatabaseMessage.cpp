/*
 * Turns a QSqlError into one line for the operator. It takes the fullest text the error carries,
 * sorts its lines into primary message, detail and hint, and drops location and query lines.
 * SQLSTATE 55P03 gets a lock time-out explanation in front.
 */
#include "core/db/DatabaseMessage.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QStringList>

// The server's report as the driver hands it over: "ERROR:  primary",
// then "DETAIL:  ", "HINT:  ", "CONTEXT:  ", "LINE n: " and "QUERY:  " lines,
// and the SQLSTATE in brackets. The operator is shown the primary message with
// its detail and hint, on one line.
QString databaseMessage(const QSqlError &error)
{
    // The server's own text comes first; the driver's text, then the combined text, stand in only
    // when it is empty.
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    if (text.isEmpty())
        text = error.text().trimmed();

    static const QRegularExpression sqlState(QStringLiteral("^\\([0-9A-Z]{5}\\)$"));
    static const QRegularExpression severity(QStringLiteral("^(ERROR|FATAL|PANIC|WARNING):\\s*"));
    static const QRegularExpression dropped(QStringLiteral("^(CONTEXT|QUERY|STATEMENT|WHERE|LOCATION|LINE \\d+):"));
    enum Part { Primary, Detail, Hint, Dropped };
    // Indexed by Part. Dropped would fall outside the array, but add() never stores it.
    QString parts[3];
    Part part = Primary;
    const auto add = [&](Part p, const QString &words) {
        if (p != Dropped && !words.isEmpty())
            parts[p] += (parts[p].isEmpty() ? QString() : QStringLiteral(" ")) + words;
    };
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        // A line that is only a bracketed five-character code, such as (42P01), is the SQLSTATE
        // and is shown nowhere.
        if (line.isEmpty() || sqlState.match(line).hasMatch())
            continue;
        if (const auto m = severity.match(line); m.hasMatch()) {
            part = Primary;
            add(part, line.mid(m.capturedLength()).trimmed());
        } else if (line.startsWith(QLatin1String("DETAIL:"))) {
            part = Detail;
            add(part, line.mid(7).trimmed());
        } else if (line.startsWith(QLatin1String("HINT:"))) {
            part = Hint;
            add(part, line.mid(5).trimmed());
        } else if (dropped.match(line).hasMatch()) {
            part = Dropped;
        } else {
            // A line with no known prefix continues the last part seen: a second DETAIL line joins
            // the detail, and a line after CONTEXT stays dropped.
            add(part, line);
        }
    }
    QStringList shown;
    for (const QString &p : parts)
        if (!p.isEmpty())
            shown << p;
    // "ERROR:  x\nDETAIL:  y\nHINT:  z" gives "x y z". If every line was dropped or empty, the
    // whole text is shown instead of nothing.
    const QString message = shown.isEmpty() ? text : shown.join(QLatin1Char(' '));
    if (error.nativeErrorCode() == QLatin1String("55P03"))
        return QStringLiteral("Inregistrarea este blocata de alta sesiune a bazei de date si timpul de asteptare "
                              "(lock_timeout) a expirat; operatia nu s-a facut: ") + message;
    return message;
}
