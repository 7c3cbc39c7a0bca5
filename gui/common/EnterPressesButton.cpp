/*
 * Installs one shared event filter on the push buttons under a root widget; the filter turns
 * Return or Enter on an enabled button into a click.
 */
#include "gui/common/EnterPressesButton.h"

#include <QKeyEvent>
#include <QPushButton>

void EnterPressesButton::installOn(QWidget *root)
{
    // The filter is parented to root, so it is deleted with root; only buttons that exist at this
    // call are watched.
    auto *filter = new EnterPressesButton(root);
    for (QPushButton *button : root->findChildren<QPushButton *>())
        button->installEventFilter(filter);
}

bool EnterPressesButton::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent *>(event)->key();
    auto *button = qobject_cast<QPushButton *>(watched);
    if (!button || (key != Qt::Key_Return && key != Qt::Key_Enter) || !button->isEnabled())
        return false;
    button->click();
    // Returning true consumes the key, so it does not also reach the button or the window.
    return true;
}
