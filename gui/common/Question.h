#pragma once

class QString;
class QWidget;

// Asks the operator a question answered "Da" or "Nu", the buttons named by
// Nolvex itself (Qt has no Romanian translation of its standard buttons).
// "Nu" is the default button and what Escape or closing the box give: true
// only for "Da".
bool askYesNo(QWidget *parent, const QString &text);
// Tells the operator something that needs no answer: one "OK".
void tellOperator(QWidget *parent, const QString &text);
