#include "core/common/FoldedText.h"

// Most texts of the list (numbers, dates, sources) are plain ASCII, which
// has no diacritics to take away.
static bool isAscii(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

QString FoldedText::of(const QString &text)
{
    if (isAscii(text))
        return text;
    // Each letter and its marks apart, then the marks left out.
    const QString apart = text.normalized(QString::NormalizationForm_D);
    QString folded;
    folded.reserve(apart.size());
    for (const QChar c : apart)
        if (c.category() != QChar::Mark_NonSpacing)
            folded.append(c);
    return folded;
}

bool FoldedText::contains(const QString &text, const QString &foldedWhat)
{
    return (isAscii(text) ? text : of(text)).contains(foldedWhat, Qt::CaseInsensitive);
}
