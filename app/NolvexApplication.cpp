/*
 * Runs every event delivery inside HandlerGuard::run; handled stays false when the delivery does
 * not return.
 */
#include "app/NolvexApplication.h"

#include "gui/common/HandlerGuard.h"

NolvexApplication::NolvexApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool NolvexApplication::notify(QObject *receiver, QEvent *event)
{
    bool handled = false;
    HandlerGuard::run([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}
