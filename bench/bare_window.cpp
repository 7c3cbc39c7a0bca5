// The start-up floor: a bare Qt Widgets program that shows one window and
// ends as soon as it is idle.
#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget w;
    w.resize(421, 235);
    w.show();
    QTimer::singleShot(0, &app, &QApplication::quit);
    return app.exec();
}
