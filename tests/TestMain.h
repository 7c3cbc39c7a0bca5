#pragma once

#include <QApplication>
#include <QTest>

namespace ts {
// Ends the test process with its result. A Windows build (run under Wine
// here) ends it at once, everything of its own already closed: Wine's
// process exit can hang on a program whose work thread used libpq and the
// network, long after every check has passed.
int endTestProcess(int result);
}

// QTEST_MAIN for the widget tests, ending through ts::endTestProcess.
#define NOLVEX_TEST_MAIN(TestObject)                     \
    int main(int argc, char *argv[])                     \
    {                                                    \
        int result = 0;                                  \
        {                                                \
            QApplication app(argc, argv);                \
            app.setAttribute(Qt::AA_Use96Dpi, true);     \
            TestObject tc;                               \
            QTEST_SET_MAIN_SOURCE_PATH                   \
            result = QTest::qExec(&tc, argc, argv);      \
        }                                                \
        return ts::endTestProcess(result);               \
    }
