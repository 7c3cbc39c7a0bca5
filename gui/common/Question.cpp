/*
 * Two message boxes titled with the application's display name: a question answered by buttons
 * named in Romanian, and a plain notice.
 */
#include "gui/common/Question.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

bool askYesNo(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Question, QApplication::applicationDisplayName(), text, QMessageBox::NoButton, parent);
    // D and N answer, as the underlined letters say.
    QPushButton *yes = box.addButton(QStringLiteral("&Da"), QMessageBox::YesRole);
    QPushButton *no = box.addButton(QStringLiteral("&Nu"), QMessageBox::NoRole);
    // Nu is both the default and the escape button, so pressing Enter straight away also answers
    // no.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

void tellOperator(QWidget *parent, const QString &text)
{
    QMessageBox::information(parent, QApplication::applicationDisplayName(), text);
}
