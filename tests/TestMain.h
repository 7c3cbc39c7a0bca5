#pragma once

#include "core/common/ProcessEnd.h"

#include <QApplication>
#include <QTest>

// QTEST_MAIN for the widget tests, the process ended as the program's is:
// under Wine it would otherwise hang in its exit after every check passed.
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
        return endProcess(result);                       \
    }
