/*
 * Runs a handler inside a try block; an AppError or a standard exception that escapes it becomes
 * one critical message box titled with the application's display name.
 */
#include "gui/common/HandlerGuard.h"

#include "core/common/AppError.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <exception>

void HandlerGuard::run(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const AppError &e) {
        // AppError is caught first so that its own message is shown; other standard exceptions
        // show what(), decoded from the local 8-bit encoding.
        showErrorBox(e.message());
    } catch (const std::exception &e) {
        showErrorBox(QString::fromLocal8Bit(e.what()));
    }
}

void HandlerGuard::showErrorBox(const QString &message)
{
    // The box's parent is the modal dialog in front, or else the active window, so it opens over
    // what the operator is using; when there is neither, it has no parent.
    QWidget *parent = QApplication::activeModalWidget();
    if (!parent)
        parent = QApplication::activeWindow();
    QMessageBox::critical(parent, QApplication::applicationDisplayName(), message);
}
