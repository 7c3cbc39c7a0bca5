#pragma once

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QStringList>

class QLocale;

// A table as a spreadsheet on Windows opens it right: UTF-8 with a byte-order
// mark, CRLF line ends, fields quoted where they hold the delimiter, a quote
// or a line break. A field a spreadsheet would take for a formula (=, +, -,
// @ first, and not a number) gets a leading apostrophe, so that text from a
// marketplace never runs as one.
QByteArray csvDocument(const QStringList &captions, const QList<QStringList> &rows, QChar delimiter);

// The delimiter a spreadsheet expects under a locale: ';' where the decimal
// point is a comma (ro_RO among them), ',' elsewhere.
QChar csvDelimiterFor(const QLocale &locale);
