/*
 * Fits a window to the free area of its screen each time it is shown. apply attaches a filter
 * object owned by the window. On each Show event the filter first shrinks the window until it and
 * its frame fit, never below its minimum size, and then slides it until the framed rectangle lies
 * inside the area.
 */
#include "gui/common/ScreenFit.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

void ScreenFit::apply(QWidget *window)
{
    window->installEventFilter(new ScreenFit(window));
}

bool ScreenFit::eventFilter(QObject *watched, QEvent *event)
{
    auto *window = qobject_cast<QWidget *>(watched);
    if (window && window->isWindow() && event->type() == QEvent::Show) {
        const QScreen *screen = window->screen();
        // With no screen nothing is adjusted, and the event goes on as usual.
        if (!screen)
            return false;
        // The frame is known once the platform window exists; before the
        // window manager has framed it, a usual title bar and border.
        QMargins frame = window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
        if (frame.isNull())
            frame = QMargins(8, 31, 8, 8);
        const QRect room = screen->availableGeometry();
        const QSize most(room.width() - frame.left() - frame.right(), room.height() - frame.top() - frame.bottom());
        // expandedTo after boundedTo lets the minimum size win when the room is smaller, so such a
        // window can still be larger than the screen.
        const QSize size = window->size().boundedTo(most).expandedTo(window->minimumSize());
        if (size != window->size())
            window->resize(size);
        QRect outer(window->pos(), size + QSize(frame.left() + frame.right(), frame.top() + frame.bottom()));
        if (!room.contains(outer)) {
            // Right and bottom are moved first, then left and top, so a window larger than the
            // room keeps its top-left corner, and with it the title bar, on the screen.
            outer.moveRight(qMin(outer.right(), room.right()));
            outer.moveBottom(qMin(outer.bottom(), room.bottom()));
            outer.moveLeft(qMax(outer.left(), room.left()));
            outer.moveTop(qMax(outer.top(), room.top()));
            window->move(outer.topLeft());
        }
    }
    // The event is never consumed; the window still handles its own showing.
    return false;
}
