#pragma once

#include <QObject>
#include <QString>

#include <functional>

// The one place where an error that escapes an event handler becomes the
// standard error box: every handler runs under it, so no exception ever
// unwinds through the event loop.
class HandlerGuard
{
public:
    // Runs the handler; an escaped error is shown and the program goes on.
    static void run(const std::function<void()> &handler);
    // A critical message box whose text is exactly the message.
    static void showErrorBox(const QString &message);
};

// Connects a button's click to a handler run under the guard.
template <class Button, class Receiver, class Handler>
void connectHandler(Button *button, Receiver *receiver, Handler handler)
{
    QObject::connect(button, &Button::clicked, receiver,
                     [receiver, handler] { HandlerGuard::run([&] { (receiver->*handler)(); }); });
}
