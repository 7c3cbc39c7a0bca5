#pragma once

#include <QObject>

class QWidget;

// A window is never shown larger than the screen it opens on leaves free
// (less the taskbar and the window's frame), nor partly off it: each time
// it is shown (opened again where it was left, say, or on another screen),
// its size is cut down to that room and it is moved inside it.
class ScreenFit : public QObject
{
    Q_OBJECT
public:
    static void apply(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};
