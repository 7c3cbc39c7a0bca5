#pragma once

#include <QString>

// Text as the filter row compares it: without diacritics (ă, â, î, ș, ț and
// the older ş, ţ as a, a, i, s, t; other letters' accents alike) and letter
// case aside, so that a name typed on a keyboard without them finds the
// name written with them.
namespace FoldedText {

// The text without its diacritics.
QString of(const QString &text);
// True when text holds what, diacritics and letter case aside; what is
// already folded.
bool contains(const QString &text, const QString &foldedWhat);

} // namespace FoldedText
