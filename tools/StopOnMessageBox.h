#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

// For the unattended programs (screenshots, benchmarks): a message box would
// wait for a click that never comes, so its text is printed and the program
// ends with status 1.
class StopOnMessageBox
{
public:
    StopOnMessageBox()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                    std::fprintf(stderr, "message shown: %s\n", qPrintable(box->text()));
                    std::exit(1);
                }
            }
        });
        m_timer.start(200);
    }

private:
    QTimer m_timer;
};
