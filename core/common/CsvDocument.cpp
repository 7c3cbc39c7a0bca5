#include "core/common/CsvDocument.h"

#include <QLocale>
#include <QRegularExpression>

static QString field(QString value, QChar delimiter)
{
    static const QRegularExpression number(QStringLiteral("^[-+]?\\d+([.,]\\d+)?$"));
    // A spreadsheet takes a cell starting with these as a formula (a tab or
    // a carriage return first hides the sign that follows from a quick look).
    if (!value.isEmpty() && QStringLiteral("=+-@\t\r").contains(value.front()) && !number.match(value).hasMatch())
        value.prepend(QLatin1Char('\''));
    if (value.contains(delimiter) || value.contains(QLatin1Char('"')) || value.contains(QLatin1Char('\n'))
        || value.contains(QLatin1Char('\r')))
        return QLatin1Char('"') + value.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    return value;
}

static QString line(const QStringList &values, QChar delimiter)
{
    QStringList fields;
    fields.reserve(values.size());
    for (const QString &v : values)
        fields << field(v, delimiter);
    return fields.join(delimiter) + QStringLiteral("\r\n");
}

QByteArray csvDocument(const QStringList &captions, const QList<QStringList> &rows, QChar delimiter)
{
    QString text = line(captions, delimiter);
    for (const QStringList &row : rows)
        text += line(row, delimiter);
    return QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
}

QChar csvDelimiterFor(const QLocale &locale)
{
    return locale.decimalPoint() == QStringLiteral(",") ? QLatin1Char(';') : QLatin1Char(',');
}
