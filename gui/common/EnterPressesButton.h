#pragma once

#include <QObject>

class QWidget;

// Enter or Return on a focused push button presses it, as Space does: in a
// window that is not a dialog Qt gives Enter to no button.
class EnterPressesButton : public QObject
{
    Q_OBJECT
public:
    // Watches every push button below root; lives as long as root.
    static void installOn(QWidget *root);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};
