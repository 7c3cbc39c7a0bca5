#pragma once

#include <QApplication>

// The application object: every event is delivered under the handler guard,
// so an error that escapes any handler becomes the standard error box.
class NolvexApplication : public QApplication
{
    Q_OBJECT
public:
    NolvexApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};
